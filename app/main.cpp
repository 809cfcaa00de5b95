#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

#include <QApplication>

#include "calibrate.h"
#include "commands.h"
#include "defaults.h"
#include "form1.h"
#include "headless.h"
#include "meters/serial_meter.h"
#include "platform_bindings.h"
#include "report_command.h"
#include "signal_close.h"
#include "store.h"
#include "wav_description.h"
#if SCHALLWARTE_PROBE
#include "probe.h"
#endif

namespace {

int CalibrateCommand(int argc, char **argv) {
    return meters::CalibrateCommand({argv, argv + argc}, std::cout, std::cerr);
}

struct Subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
};

// `schallwarte NAME ...`: these run without a window or a display.
constexpr Subcommand kSubcommands[] = {
    {"note", NoteCommand},
    {"export", ExportCommand},
    {"calibrate", CalibrateCommand},
    {"report",
     [](int argc, char **argv) {
         return report::ReportCommand({argv, argv + argc}, std::cout, std::cerr);
     }},
    {"--headless", HeadlessCommand},
};

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// For measuring what the record costs: SCHALLWARTE_NO_STORE=1 keeps none.
bool RecordWanted() {
    const char *off = std::getenv("SCHALLWARTE_NO_STORE");
    return !(off && std::strcmp(off, "1") == 0);
}

// Where the record's trouble is shown besides stderr: the window's tooltip,
// so the window's own texts stay as they are. Set while the window lives.
std::atomic<QWidget *> troubleWindow{nullptr};
std::atomic<const store::Store *> troubledRecord{nullptr};

void ShowRecordTrouble(const std::string &line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    QWidget *window = troubleWindow;
    const store::Store *record = troubledRecord;
    if (!window || !record)
        return;
    // From the writer's thread to the window's.
    QMetaObject::invokeMethod(
        window,
        [window, record] {
            window->setToolTip(
                record->Keeping()
                    ? QString()
                    : QString::fromUtf8("Die Aufzeichnung in schallwarte.db ist unterbrochen: ") +
                          QString::fromStdString(record->Trouble()));
        },
        Qt::QueuedConnection);
}

std::unique_ptr<store::Store> OpenRecord(Clock &clock) {
    if (!RecordWanted())
        return nullptr;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    auto record =
        std::make_unique<store::Store>(error ? std::string(".") : here.string(),
                                       store::RunInfo{clock.NowMs(), HostName(), int(getpid())},
                                       SetRecordingDescription, ShowRecordTrouble);
    troubledRecord = record.get();
    return record;
}

int RunWindow(int argc, char *argv[]) {
    QApplication app(argc, argv);
    app.setApplicationName(kAppName);
    ComioLine serial;
    MmsoundMedia media;
    SerialMeter meter(serial);
    SystemClock clock;
    NoJournal nothingKept;
    std::unique_ptr<store::Store> record = OpenRecord(clock);
    Form1 form(serial, media, meter, clock, record ? static_cast<Journal &>(*record) : nothingKept);
#if SCHALLWARTE_PROBE
    form.TraceOperations(probe::Report);
    form.SetTickInterval(probe::TickInterval(form.TickInterval()));
#endif
    troubleWindow = &form;
    // The record's trouble shows also while another window has the focus.
    form.setAttribute(Qt::WA_AlwaysShowToolTips);
    CloseOnTerminationSignals(form);
    form.Load();
    int status = 0;
    if (!form.Unloaded()) { // else a signal came during Load's message box
        form.show();
        status = app.exec();
    }
    if (record)
        record->Close(clock.NowMs());
    troubleWindow = nullptr;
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
