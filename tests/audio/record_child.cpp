// Opens the recorder, starts recording, says 'y' (or 'n') on stdout and
// waits to be killed. A separate program: libpulse does not work in a child
// forked from a process that used it.
#include "recorder.h"

#include <unistd.h>

int main() {
    char reply[128];
    const bool ok = mciSendStringA("open new type waveaudio alias capture", reply, 128, 0) == 0 &&
                    mciSendStringA("record capture", reply, 128, 0) == 0;
    const char status = ok ? 'y' : 'n';
    if (write(STDOUT_FILENO, &status, 1) != 1)
        return 1;
    for (;;)
        pause();
}
