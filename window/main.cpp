#include <QApplication>
#include <iostream>
#include <string>

#include "form1.h"
#include "platform_bindings.h"
#include "report_command.h"
#include "signal_close.h"

int main(int argc, char *argv[]) {
    if (argc > 1 && std::string(argv[1]) == "report") // no window, no display
        return report::ReportCommand({argv + 2, argv + argc}, std::cout, std::cerr);
    QApplication app(argc, argv);
    app.setApplicationName(kAppName);
    ComioLine serial;
    MmsoundMedia media;
    Form1 form(serial, media);
    CloseOnTerminationSignals(form);
    form.Load();
    if (form.Unloaded()) // a signal during Load's message box
        return 0;
    form.show();
    return app.exec();
}
