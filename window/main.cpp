#include <QApplication>

#include "form1.h"
#include "platform_bindings.h"
#include "signal_close.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    app.setApplicationName(kAppName);
    ComioLine serial;
    MmsoundMedia media;
    LevelHistory history; // outlives the window that draws it
    Form1 form(serial, media);
    form.SetHistory(&history);
    CloseOnTerminationSignals(form);
    form.Load();
    if (form.Unloaded()) // a signal during Load's message box
        return 0;
    form.show();
    return app.exec();
}
