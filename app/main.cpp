#include <QApplication>

#include "form1.h"
#include "platform_bindings.h"
#include "signal_close.h"
#if SCHALLWARTE_PROBE
#include "probe.h"
#endif

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    app.setApplicationName(kAppName);
    ComioLine serial;
    MmsoundMedia media;
    Form1 form(serial, media);
#if SCHALLWARTE_PROBE
    form.TraceOperations(probe::Report);
    form.SetTickInterval(probe::TickInterval(form.TickInterval()));
#endif
    CloseOnTerminationSignals(form);
    form.Load();
    if (form.Unloaded()) // a signal during Load's message box
        return 0;
    form.show();
    return app.exec();
}
