/* The player. (Helper fills in the documentation.) */
#ifndef SCHALLWARTE_PLAYER_H
#define SCHALLWARTE_PLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plays a WAV file; flags 0 means: synchronously, with the default alert
 * sound when the file cannot be played. Returns non-zero if the file played. */
int sndPlaySoundA(const char *fileName, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
