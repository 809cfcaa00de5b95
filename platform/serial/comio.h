/* comio: the meter's serial port, over termios.
 *
 * One port at a time, opened exclusively. Every wait is bounded; nothing
 * blocks longer than the READBYTE timeout.
 *
 * Port specification: "COM<n>:<baud>,<parity>,<data>,<stop>", e.g.
 * "COM1:19200,N,8,1". n is 1..255 in decimal digits; baud is a standard
 * termios rate (50 .. 4000000); parity N, E, O, M (mark) or S (space); data
 * bits 5..8; stop bits 1, 1.5 (only with 5 data bits) or 2 (only with 6..8).
 * Nothing else is accepted: no blanks, no signs, no trailing text.
 *
 * Which device COM<n> is:
 *   1. the entry "com<n>" in the port directory, if there is one (a link to a
 *      device, e.g. under /dev/serial/by-id, or the device node itself). The
 *      port directory is $XDG_CONFIG_HOME/schallwarte/ports, by default
 *      ~/.config/schallwarte/ports.
 *   2. otherwise the n-th serial port of the machine: ttyS ports that have a
 *      UART behind them (/sys/class/tty/ttySN/type non-zero), then ttyUSB,
 *      then ttyACM, each in numeric order, leaving out every port the kernel
 *      uses as a console (/proc/consoles). Ports are never opened to probe.
 *
 * Errors: the routines report nothing but the results below. Failures of
 * the line itself (device gone, no modem lines, no port open) are silent.
 */
#ifndef SCHALLWARTE_COMIO_H
#define SCHALLWARTE_COMIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the port the specification names, raw, at its settings, locked
 * against every other process. Returns 1 on success, 0 on failure: bad
 * specification, no such port, not a terminal, permission denied, or busy
 * (open elsewhere). Blocks for the open and configuration only (no carrier
 * wait).
 *
 * With a port already open: the new port is opened first and the earlier one
 * closed only once that succeeded, so after any failure the earlier port is
 * still open and polls go on as before. The exception is the device already
 * open, by the same name or another (a link, another node of the same device):
 * it is closed first and opened again, as after replugging an adapter; if
 * that reopen fails, no port is open.
 *
 * The lock is an flock, which goes with the process however it ends. A real
 * serial port is also marked exclusive (TIOCEXCL) against programs that do
 * not flock; the kernel clears that with the last close. A pseudo-terminal
 * is not marked: there the mark would outlive a killed process for as long
 * as the other end stays open, and refuse its next start. */
int16_t OPENCOM(const char *spec);

/* Why the last OPENCOM failed, for a message of the caller's own; COMIO_OK
 * after a success. The path of the device it tried is given by
 * OPENCOMDEVICE ("" when no device was found for the number). */
enum {
    COMIO_OK = 0,
    COMIO_BAD_SPEC = 1,       /* the specification does not parse */
    COMIO_NO_DEVICE = 2,      /* no device for the number, or it is gone */
    COMIO_NO_PERMISSION = 3,  /* not the user's: on Debian, the group dialout */
    COMIO_BUSY = 4,           /* open in another program */
    COMIO_NOT_A_TERMINAL = 5, /* the entry names something else */
    COMIO_NOT_SET_UP = 6      /* the line refused its settings */
};
int16_t OPENCOMFAILURE(void);
const char *OPENCOMDEVICE(void);

/* Closes the port and releases its lock. Harmless with no port open. */
void CLOSECOM(void);

/* on != 0 switches DTR on, 0 switches it off. Silently does nothing when no
 * port is open or the port has no modem lines (e.g. a pseudo-terminal). */
void DTR(int16_t on);

/* As DTR, for RTS. */
void RTS(int16_t on);

/* Nothing to prepare (all waits run on the monotonic clock); returns 0. */
int16_t TIMEINIT(void);

/* Discards input that came before this request (a late or stray byte must
 * not shift the next reading), then sends the low 8 bits of value. Does
 * nothing with no port open; a failed write is silent. Blocks at most the
 * READBYTE timeout if the output is full. */
void SENDBYTE(int16_t value);

/* Returns the next byte received, 0..255, or -1 when none comes within the
 * timeout, when no port is open, or at once when the device has gone away
 * (hang-up, I/O error). Each call waits at most once.
 *
 * Timeout 50 ms: one byte at 19200 8N1 takes 0.52 ms on the line, a USB
 * adapter may hold it up to its latency timer (16 ms by default), and the
 * meter needs time to turn the request around; 50 ms covers all of that with
 * margin and is a tenth of the 500 ms poll interval. */
int16_t READBYTE(void);

/* Beside the routines above, for meters that stream or speak in frames.
 * The port is opened the same way, with OPENCOM and the meter's own
 * settings in the specification (e.g. "COM1:9600,E,8,1"). */

/* Discards input that came before this request, as SENDBYTE does, then sends
 * count bytes. Returns how many went out (short only when the output stays
 * full for the READBYTE timeout), 0 with no port open or count <= 0. */
int32_t SENDBYTES(const uint8_t *bytes, int32_t count);

/* Reads up to size bytes: waits at most timeoutMs (0: not at all, at most
 * 1000) for the first, then takes what has come in without waiting more.
 * Returns how many, 0 when none came, -1 when no port is open or the device
 * has gone away (hang-up, I/O error). Discards nothing. */
int32_t READBYTES(uint8_t *buffer, int32_t size, int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
