/* comio: the meter's serial port.
 *
 * (Helper fills in: per routine, what it returns on failure and how long it
 * may block; the READBYTE timeout and why.) */
#ifndef SCHALLWARTE_COMIO_H
#define SCHALLWARTE_COMIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int16_t OPENCOM(const char *spec);
void CLOSECOM(void);
void DTR(int16_t on);
void RTS(int16_t on);
int16_t TIMEINIT(void);
void SENDBYTE(int16_t value);
int16_t READBYTE(void);

#ifdef __cplusplus
}
#endif

#endif
