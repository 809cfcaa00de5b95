#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QTimer>
#include <sqlite3.h>

#include "assembly.h"
#include "calibrate.h"
#include "commands.h"
#include "form1.h"
#include "headless.h"
#include "level_history.h"
#include "marks.h"
#include "report_command.h"
#include "schema.h"
#include "settings.h"
#include "signal_close.h"
#include "space_guard.h"
#include "store.h"
#if SCHALLWARTE_PROBE
#include "probe.h"
#endif

namespace {

// The result also goes into the record in the working directory.
int CalibrateCommand(int argc, char **argv) {
    return meters::CalibrateCommand(
        {argv, argv + argc}, std::cout, std::cerr,
        [](const meters::CalibrationResult &result, std::string &error) {
            sqlite3 *db = store::OpenForWriting(store::kDatabaseName, error);
            if (!db)
                return false;
            store::Calibration row{SystemClock().NowMs(), result.check,    result.input,
                                   result.reference,      result.measured, result.oldOffset,
                                   result.newOffset,      result.deviation};
            const bool kept = store::AddCalibration(db, row, error);
            sqlite3_close(db);
            return kept;
        });
}

struct Subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
};

// `schallwarte NAME ...`: these run without a window or a display.
constexpr Subcommand kSubcommands[] = {
    {"note", NoteCommand},
    {"mark", MarkCommand},
    {"tag", TagCommand},
    {"export", ExportCommand},
    {"calibrate", CalibrateCommand},
    {"verify", VerifyCommand},
    {"bundle", BundleCommand},
    {"meters", MetersCommand},
    {"report",
     [](int argc, char **argv) {
         return report::ReportCommand({argv, argv + argc}, std::cout, std::cerr);
     }},
    {"assess",
     [](int argc, char **argv) {
         return report::AssessCommand({argv, argv + argc}, std::cout, std::cerr);
     }},
    {"--headless", HeadlessCommand},
};

// Where the record's trouble is shown besides stderr: the window's tooltip
// and its notice line, so the window's own texts stay as they are. Set
// while the window lives.
std::atomic<Form1 *> troubleWindow{nullptr};
std::atomic<const store::Store *> troubledRecord{nullptr};

void ShowRecordTrouble(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    Form1 *window = troubleWindow;
    const store::Store *record = troubledRecord;
    if (!window || !record)
        return;
    // From the writer's thread to the window's.
    QMetaObject::invokeMethod(
        window,
        [window, record] {
            const std::string text =
                record->Keeping()
                    ? std::string()
                    : "Die Aufzeichnung in schallwarte.db ist unterbrochen: " + record->Trouble();
            window->setToolTip(QString::fromStdString(text));
            window->ShowNotice(record->Keeping() ? "" : "Protokoll unterbrochen");
        },
        Qt::QueuedConnection);
}

std::string WorkingDirectory() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string(".") : here.string();
}

// The free-space guard, checked every few seconds: below the minimum no
// recording starts and a running one is saved; the window says so.
void GuardSpace(Form1 &form, uint64_t minFreeMb) {
    if (minFreeMb == 0)
        return;
    auto guard = std::make_shared<SpaceGuard>(minFreeMb);
    auto check = [&form, guard] {
        switch (guard->Check(".")) {
        case SpaceGuard::Change::Low:
            std::fprintf(stderr,
                         "schallwarte: disk nearly full (%llu MB free): no new recording until "
                         "there is room again\n",
                         static_cast<unsigned long long>(guard->FreeBytes() >> 20));
            form.HoldRecordings(true);
            form.ShowNotice("Speicher fast voll: keine neue Aufnahme");
            break;
        case SpaceGuard::Change::Back:
            std::fprintf(stderr, "schallwarte: disk space back: recording again\n");
            form.HoldRecordings(false);
            form.ShowNotice("");
            break;
        case SpaceGuard::Change::None:
            break;
        }
    };
    auto *timer = new QTimer(&form);
    QObject::connect(timer, &QTimer::timeout, &form, check);
    timer->start(2000);
    QTimer::singleShot(0, &form, check); // and once as soon as the window runs
}

int RunWindow(int argc, char *argv[]) {
    QApplication app(argc, argv);
    app.setApplicationName(kAppName);
    auto file = settings::Settings::Load(settings::DefaultPath(), std::cerr);
    const auto minFreeMb = uint64_t(file.Integer("storage", "min_free_mb", 200, 0, 1000000));
    Assembly parts(file, WorkingDirectory(), std::cerr, ShowRecordTrouble);
    file.ReportUnknownKeys();
    LevelHistory history; // outlives the window that draws it
    parts.Tell(history);
    Form1 form(parts.Serial(), parts.Media(), parts.TheMeter(), parts.Time(), parts.Events());
    form.SetHistory(&history);
    if (parts.Record())
        form.SetMarking([&parts](const Mark &mark) { parts.MarkNow(mark); });
    form.SetLevelLightCorrection(file.Number("assessment", "venue_correction", 0, -30, 30));
#if SCHALLWARTE_PROBE
    form.TraceOperations(probe::Report);
    form.SetTickInterval(probe::TickInterval(form.TickInterval()));
#endif
    troubledRecord = parts.Record();
    troubleWindow = &form;
    // The record's trouble shows also while another window has the focus.
    form.setAttribute(Qt::WA_AlwaysShowToolTips);
    CloseOnTerminationSignals(form);
    GuardSpace(form, minFreeMb);
    form.Load();
    int status = 0;
    if (!form.Unloaded()) { // else a signal came during Load's message box
        form.show();
        status = app.exec();
    }
    troubleWindow = nullptr;
    parts.Close();
    return status;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc > 1)
        for (const Subcommand &command : kSubcommands)
            if (std::strcmp(argv[1], command.name) == 0)
                return command.run(argc - 2, argv + 2);
    return RunWindow(argc, argv);
}
