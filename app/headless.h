// schallwarte --headless [--port N] [--threshold DB]: the same core, ticks,
// trigger, recorder and record with no window and no display, logging one
// line per event on stderr (see log.h). SIGTERM, SIGINT and SIGHUP save a
// running recording and end with status 0.
#pragma once

int HeadlessCommand(int argc, char **argv);
