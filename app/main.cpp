#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <streambuf>
#include <vector>

#include <QApplication>
#include <sqlite3.h>

#include "assembly.h"
#include "calibrate.h"
#include "command_line.h"
#include "commands.h"
#include "desktop.h"
#include "form1.h"
#include "headless.h"
#include "marks.h"
#include "messages.h"
#include "platform_bindings.h"
#include "recorder.h"
#include "report_command.h"
#include "schema.h"
#include "settings.h"
#include "settings_dialog.h"
#include "signal_close.h"
#include "storage_directory.h"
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

// `schallwarte NAME ...`: these run without a window or a display.
const std::vector<command_line::Command> kCommands = {
    {"note", N_("[--create] [--kind KIND] [--room ROOM] [--effect TEXT] [--witness NAME] TEXT"),
     N_("Keeps TEXT as a diary entry, with the time, in schallwarte.db in the working directory;\n"
        "  --create makes the database where there is none yet.\n"
        "  --kind: Musik, Stimmen, Bass, Trittschall, Tür, Bohren, Maschine, Hund, Sonstiges or\n"
        "  any other word (40 characters); --room (100), --effect (500), --witness (200); TEXT\n"
        "  at most 2000 characters. Control characters are dropped.\n"),
     NoteCommand},
    {"mark", N_("[--kind KIND] [--room ROOM] [--effect TEXT] [--witness NAME] [TEXT]"),
     N_("Marks this moment in schallwarte.db in the working directory: as note, TEXT optional.\n"),
     MarkCommand},
    {"tag", N_("FILE [--kind KIND] [--room ROOM] [--effect TEXT] [--witness NAME] [TEXT]"),
     N_("Tags the saved recording FILE (Laerm-7.wav) as note does, as of the recording's start.\n"),
     TagCommand},
    {"export", N_("readings|recordings|notes [--from TIME] [--to TIME]"),
     N_("Writes one table of schallwarte.db in the working directory as CSV to standard output.\n"
        "  TIME: 2026-12-30 or 2026-12-30T10:15[:00[.500]], local time unless Z or an offset\n"
        "  (+01:00) follows; --from includes its time, --to ends before its time (a date alone:\n"
        "  at the end of that day).\n"),
     ExportCommand},
    {"calibrate", N_("--reference DB | --check DB [--seconds N]"),
     N_("With the microphone as meter: measures the input for N seconds (10; 1 to 600) while a\n"
        "calibrator plays DB, and keeps the offset as [meter] calibration in the settings file;\n"
        "--check measures the same way, keeps the offset and says how far it is off. Either is\n"
        "a row of calibrations in schallwarte.db in the working directory.\n"),
     CalibrateCommand},
    {"verify", N_("[--from TIME] [--to TIME]"),
     N_("Checks schallwarte.db in the working directory: its chain link by link, each\n"
        "recording's file against its SHA-256 and its bext time, files without a row, and that\n"
        "no two runs measured at once. Exit 0 with one line when everything holds, 1 naming\n"
        "each fault.\n"
        "  TIME: as for export.\n"),
     VerifyCommand},
    {"bundle", N_("[--from TIME] [--to TIME] -o FILE.zip"),
     N_("One archive to hand over: the report of the period, its recordings, the CSV exports, a\n"
        "snapshot of schallwarte.db, verify's output and MANIFEST.sha256 (sha256sum -c checks\n"
        "it). Prints the archive's SHA-256 last.\n"
        "  TIME: as for export.\n"),
     BundleCommand},
    {"meters", N_("[--probe N]"),
     N_("Lists the serial ports as port numbers with their USB vendor and product and the likely\n"
        "meter family; --probe N tries each serial family on port N (1 to 255) for about a second\n"
        "and says which answered (exit 0), or that none did (exit 1).\n"),
     MetersCommand},
    {"report", N_("[--from TIME] [--to TIME] [-o FILE]"),
     N_("Writes the noise report of schallwarte.db in the working directory as one HTML file\n"
        "(Laermbericht-DATE.html unless -o names another).\n"
        "  TIME: 2026-12-30 or 2026-12-30T10:15[:00], local time, or with Z or +hh:mm.\n"),
     [](int argc, char **argv) {
         return report::ReportCommand({argv, argv + argc}, std::cout, std::cerr);
     }},
    {"assess", N_("[--from TIME] [--to TIME] [--format text|json]"),
     N_("Prints the figures of the assessment rules ([assessment] mode) over the period (the\n"
        "last 24 hours unless given) from schallwarte.db in the working directory: English text,\n"
        "or one JSON object.\n"
        "  TIME: 2026-12-30 or 2026-12-30T10:15[:00], local time, or with Z or +hh:mm.\n"),
     [](int argc, char **argv) {
         return report::AssessCommand({argv, argv + argc}, std::cout, std::cerr);
     }},
    {"--headless", N_("[--port N] [--threshold DB]"),
     N_("Watches the meter and records as the window does, without a window, until SIGTERM or\n"
        "SIGINT; the log goes to standard error. --port (1 to 255) and --threshold (50 to 100\n"
        "dB(A)) override [meter] port and [trigger] threshold.\n"),
     HeadlessCommand},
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
            if (!record->Keeping())
                window->SetNotice(Form1::Notice::Record, _("Record interrupted"),
                                  _("Recording into schallwarte.db is interrupted: ") +
                                      record->Trouble());
            else if (record->Replaced())
                window->SetNotice(Form1::Notice::Record, _("Record started anew"),
                                  _("schallwarte.db was deleted or replaced; recording goes on "
                                    "in a new file"));
            else
                window->SetNotice(Form1::Notice::Record, "");
        },
        Qt::QueuedConnection);
}

// A recording the input delivered no audio for is saved as silence of its
// length; the window's notice line says so until the next recording starts.
class SilentRecordingNotice : public Journal {
  public:
    // The window to tell; none while there is none.
    void Attach(Form1 *form) { form_ = form; }
    void ReadingTaken(int64_t, const Reading &) override {}
    void RecordingStarted(int64_t, const std::string &, Trigger, int) override {
        if (shown_ && form_)
            form_->SetNotice(Form1::Notice::Audio, "");
        shown_ = false;
    }
    void RecordingPaused(int64_t) override {}
    void RecordingResumed(int64_t) override {}
    void RecordingEnded(const RecordingSummary &recording) override {
        if (!recording.silent)
            return;
        std::fprintf(stderr,
                     _("schallwarte: %s saved, but the input delivered no audio: the file is "
                       "silence\n"),
                     recording.file.c_str());
        if (form_)
            form_->SetNotice(
                Form1::Notice::Audio,
                messages::Format(_("%s: no sound from the input"), recording.file.c_str()));
        shown_ = form_ != nullptr;
    }
    void PortOpened(int64_t, const std::string &, bool) override {}
    void ThresholdChanged(int64_t, int) override {}

  private:
    Form1 *form_ = nullptr;
    bool shown_ = false;
};

// What "Einstellungen" changed, taken at once where the running program
// can; the rest waits for the next start, which standard error says.
void ApplySettings(Desktop &desktop, Assembly &parts, const LevelHistory &history,
                   const std::vector<settings::Change> &written, settings::Settings &file) {
    std::string later;
    bool mqtt = false, metrics = false;
    for (const settings::Change &change : written) {
        mqtt = mqtt || change.section == "mqtt";
        metrics = metrics || change.section == "metrics";
        const settings::Key &key = settings::KeyOf(change.section, change.key);
        if (change.section == "recording" && change.key == "pre_roll")
            RecorderSetPreRoll(file.Number("recording", "pre_roll"));
        else if (change.section == "assessment" && change.key == "venue_correction")
            desktop.WatchVenueLimit(history, file.Number("assessment", "venue_correction"));
        if (key.takes == settings::Takes::Restart)
            later += (later.empty() ? "[" : ", [") + change.section + "] " + change.key;
    }
    if (mqtt || metrics)
        parts.RestartExporters(file, mqtt, metrics, std::cerr);
    if (written.empty())
        return;
    if (later.empty())
        std::fprintf(stderr, _("schallwarte: settings saved in %s\n"), file.Path().c_str());
    else
        std::fprintf(stderr, _("schallwarte: settings saved in %s; at the next start: %s\n"),
                     file.Path().c_str(), later.c_str());
}

std::string WorkingDirectory() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string(".") : here.string();
}

// The free-space guard's changes, in the window's words: below the minimum
// no recording starts and a running one is saved; the notice line says so.
class SpaceNotice : public SessionEvents {
  public:
    explicit SpaceNotice(Form1 &form) : form_(form) {}
    void SpaceLow(uint64_t freeBytes, uint64_t) override {
        std::fprintf(stderr,
                     _("schallwarte: disk nearly full (%llu MB free): no new recording until "
                       "there is room again\n"),
                     static_cast<unsigned long long>(freeBytes >> 20));
        form_.SetNotice(Form1::Notice::Disk, _("Disk nearly full: no new recording"),
                        messages::Format(_("Disk nearly full (%llu MB free): no new "
                                           "recording until there is room again"),
                                         static_cast<unsigned long long>(freeBytes >> 20)));
    }
    void SpaceBack(uint64_t) override {
        std::fprintf(stderr, "%s", _("schallwarte: disk space back: recording again\n"));
        form_.SetNotice(Form1::Notice::Disk, "");
    }

  private:
    Form1 &form_;
};

// What the settings file's reader says goes to standard error as it is
// said, and is kept for the window's notice line.
class KeptLines : public std::streambuf {
  public:
    const std::string &Text() const { return kept_; }

  protected:
    int overflow(int c) override {
        if (c != EOF) {
            std::cerr.put(char(c));
            kept_ += char(c);
        }
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        std::cerr.write(s, n);
        kept_.append(s, size_t(n));
        return n;
    }

  private:
    std::string kept_;
};

int RunWindow(int argc, char *argv[]) {
    QApplication app(argc, argv);
    // Qt takes every category from the environment; the numbers written for
    // machines (log lines, exporters) keep their '.'.
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(kAppName);
    KeptLines settingsLines;
    std::ostream settingsMessages(&settingsLines);
    auto file = settings::Settings::Load(settings::DefaultPath(), settingsMessages);
    const auto minFreeMb = uint64_t(file.Integer("storage", "min_free_mb"));
    // As the headless mode: the recordings and the record in [storage] directory.
    if (std::string why; !EnterStorageDirectory(file.Text("storage", "directory"), why))
        settingsMessages << messages::Format(_("schallwarte: %s; recording in %s\n"), why.c_str(),
                                             WorkingDirectory().c_str());
    Assembly parts(file, WorkingDirectory(), std::cerr, ShowRecordTrouble);
    const DesktopSettings desktopWanted = ReadDesktopSettings(file);
    file.ReportUnknownKeys();
    SilentRecordingNotice silentNotice; // outlives the window
    parts.Tell(silentNotice);
    Form1 form(parts.Serial(), parts.Media(), parts.TheMeter(), parts.Time(), parts.Events());
    LevelHistory &history = form.TheSession().Levels();
    parts.ShareLevels(history);
    form.SetHistory(&history);
    if (parts.Record())
        form.SetMarking([&parts](const Mark &mark) { parts.MarkNow(mark); });
    const double venueCorrection = file.Number("assessment", "venue_correction");
    form.SetLevelLightCorrection(venueCorrection);
    silentNotice.Attach(&form);
#if SCHALLWARTE_PROBE
    form.TraceOperations(probe::Report);
    form.SetTickInterval(probe::TickInterval(form.TickInterval()));
#endif
    Desktop desktop(form, parts, desktopWanted, WorkingDirectory());
    desktop.WatchVenueLimit(history, venueCorrection);
    OfferSettings(form, settings::DefaultPath(),
                  [&form, &desktop, &parts, &history](const std::vector<settings::Change> &written,
                                                      settings::Settings &now,
                                                      const std::string &said) {
                      ApplySettings(desktop, parts, history, written, now);
                      ShowSettingsMessages(form, said);
                  });
    troubledRecord = parts.Record();
    troubleWindow = &form;
    // The record's trouble shows also while another window has the focus.
    form.setAttribute(Qt::WA_AlwaysShowToolTips);
    CloseOnTerminationSignals(form);
    WorkingDirectoryDisk disk;
    SpaceNotice spaceNotice(form);
    form.TheSession().GuardSpace(disk, minFreeMb);
    form.TheSession().Watch(spaceNotice);
    form.Load();
    form.ContinueNumberingAfter(parts.HighestRecordedNumber());
    // The scroll bar moved to the threshold the settings start with.
    form.SetThreshold(file.Integer("trigger", "threshold"));
    ShowSettingsMessages(form, settingsLines.Text());
    int status = 0;
    if (!form.Unloaded()) { // else a signal came during Load's message box
        form.show();
        status = app.exec();
    }
    troubleWindow = nullptr;
    silentNotice.Attach(nullptr);
    parts.Close();
    return status;
}

} // namespace

int main(int argc, char *argv[]) {
    messages::Init();
    return command_line::Dispatch(argc, argv, kCommands, RunWindow);
}
