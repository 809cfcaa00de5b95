/* A fault seam for the tests, never part of the program: LD_PRELOAD'ed, it
   makes fsync and fdatasync take SLOW_SYNC_MS milliseconds (2000 unless
   set) before they do their work, as a disk under heavy load does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void slowly(void) {
    const char *text = getenv("SLOW_SYNC_MS");
    long ms = text ? atol(text) : 2000;
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slowly();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slowly();
    return real(fd);
}
