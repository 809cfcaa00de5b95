/* The player.
 *
 * sndPlaySoundA plays a sound file (anything libsndfile reads, in practice
 * the recorder's WAV files) through the sound server's default output and
 * returns when the sound has ended. The calling thread is held meanwhile.
 *
 * Only a regular file is played, opened without waiting: a FIFO, a device or
 * a directory at the name counts as a file that cannot be read. When the
 * file is missing, cannot be read or holds no audio, a short alert
 * tone of our own (about 0.25 s, 880 Hz) plays instead.
 *
 * flags: only 0 (play synchronously, alert tone on failure) is defined; other
 * values are treated the same way.
 *
 * Returns non-zero when the file itself was played to its end, 0 otherwise:
 * when the alert tone played instead, or when nothing could be played.
 *
 * Blocking: about the length of the sound plus the server's output latency
 * (tens of milliseconds). Connecting waits at most about 1 s, so with no
 * sound server it returns 0 within about a second; a server that stops
 * taking audio is given up on after about 2 s without progress.
 */
#ifndef SCHALLWARTE_PLAYER_H
#define SCHALLWARTE_PLAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int sndPlaySoundA(const char *fileName, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
