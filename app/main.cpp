#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include "commands.h"
#include "defaults.h"
#include "form1.h"
#include "headless.h"
#include "meters/serial_meter.h"
#include "platform_bindings.h"
#include "signal_close.h"
#include "store.h"
#include "wav_description.h"
#if SCHALLWARTE_PROBE
#include "probe.h"
#endif

namespace {

struct Subcommand {
    const char *name;
    int (*run)(int argc, char **argv);
};

// `schallwarte NAME ...`: these run without a window or a display.
constexpr Subcommand kSubcommands[] = {
    {"note", NoteCommand},
    {"export", ExportCommand},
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

std::unique_ptr<store::Store> OpenRecord(Clock &clock) {
    if (!RecordWanted())
        return nullptr;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return std::make_unique<store::Store>(error ? std::string(".") : here.string(),
                                          store::RunInfo{clock.NowMs(), HostName(), int(getpid())},
                                          SetRecordingDescription);
}

// The window's tooltip tells when the record is not being kept; the
// window's own texts stay as they are.
void ShowRecordTrouble(QWidget &window, const store::Store &record) {
    auto *check = new QTimer(&window);
    QObject::connect(check, &QTimer::timeout, &window, [&window, &record] {
        const QString tip =
            record.Keeping()
                ? QString()
                : QString::fromUtf8("Die Aufzeichnung in schallwarte.db ist unterbrochen: ") +
                      QString::fromStdString(record.Trouble());
        if (window.toolTip() != tip)
            window.setToolTip(tip);
    });
    check->start(1000);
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
    if (record)
        ShowRecordTrouble(form, *record);
    CloseOnTerminationSignals(form);
    form.Load();
    int status = 0;
    if (!form.Unloaded()) { // else a signal came during Load's message box
        form.show();
        status = app.exec();
    }
    if (record)
        record->Close(clock.NowMs());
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
