/* The X clipboard for the tests, which may not have a clipboard tool:
 *   x_selection set FILE   owns CLIPBOARD with FILE's bytes as UTF-8 text; prints
 *                          "ready" and serves pastes until another owner takes
 *                          over or 30 s have passed
 *   x_selection get        prints CLIPBOARD as UTF-8 text; exit 1 if there is none
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kServeSeconds = 30, kGetMillis = 5000 };

static Atom clipboard, utf8, targets, text, property;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* Waits up to millis for the next event; 0 on timeout. */
static int next_event(Display *d, XEvent *event, int millis) {
    double deadline = now() + millis / 1000.0;
    while (!XPending(d)) {
        int left = (int)((deadline - now()) * 1000);
        if (left <= 0)
            return 0;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, left);
    }
    XNextEvent(d, event);
    return 1;
}

static char *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *bytes = malloc(*size + 1);
    if (bytes && fread(bytes, 1, *size, f) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    return bytes;
}

static void answer(Display *d, XSelectionRequestEvent *request, const char *bytes, long size) {
    XSelectionEvent reply = {
        SelectionNotify, 0,    True,         d, request->requestor, request->selection,
        request->target, None, request->time};
    Atom prop = request->property == None ? request->target : request->property;
    if (request->target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING, text};
        XChangeProperty(d, request->requestor, prop, XA_ATOM, 32, PropModeReplace,
                        (unsigned char *)offered, 4);
        reply.property = prop;
    } else if (request->target == utf8 || request->target == XA_STRING || request->target == text) {
        XChangeProperty(d, request->requestor, prop, utf8, 8, PropModeReplace,
                        (const unsigned char *)bytes, (int)size);
        reply.property = prop;
    }
    XSendEvent(d, request->requestor, False, 0, (XEvent *)&reply);
    XFlush(d);
}

static int set(Display *d, Window w, const char *path) {
    long size = 0;
    char *bytes = read_file(path, &size);
    if (!bytes) {
        fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != w) {
        fprintf(stderr, "could not own the clipboard\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    double deadline = now() + kServeSeconds;
    XEvent event;
    while (now() < deadline) {
        if (!next_event(d, &event, 200))
            continue;
        if (event.type == SelectionClear)
            break;
        if (event.type == SelectionRequest)
            answer(d, &event.xselectionrequest, bytes, size);
    }
    free(bytes);
    return 0;
}

static int get(Display *d, Window w) {
    XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
    XFlush(d);
    XEvent event;
    double deadline = now() + kGetMillis / 1000.0;
    while (now() < deadline) {
        if (!next_event(d, &event, 200) || event.type != SelectionNotify)
            continue;
        if (event.xselection.property == None)
            return 1;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = NULL;
        XGetWindowProperty(d, w, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                           &count, &after, &data);
        if (type == XInternAtom(d, "INCR", False)) {
            fprintf(stderr, "incremental transfer is not supported\n");
            return 1;
        }
        fwrite(data, 1, count, stdout);
        XFree(data);
        return 0;
    }
    fprintf(stderr, "no answer from the clipboard's owner\n");
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 2 || (strcmp(argv[1], "set") == 0 && argc < 3)) {
        fprintf(stderr, "usage: %s set FILE | get\n", argv[0]);
        return 2;
    }
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    targets = XInternAtom(d, "TARGETS", False);
    text = XInternAtom(d, "TEXT", False);
    property = XInternAtom(d, "X_SELECTION_DATA", False);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    int status = strcmp(argv[1], "set") == 0 ? set(d, w, argv[2]) : get(d, w);
    XCloseDisplay(d);
    return status;
}
