// Termination signals close the window as the user's close button would, so
// its Unload runs before the program ends.
#pragma once

class QWidget;

// SIGTERM, SIGINT and SIGHUP close `window` from its event loop.
void CloseOnTerminationSignals(QWidget &window);
