/* The recorder: command strings for a waveaudio capture device.
 * (Helper fills in the documentation.) */
#ifndef SCHALLWARTE_RECORDER_H
#define SCHALLWARTE_RECORDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success, a non-zero error code otherwise. */
uint32_t mciSendStringA(const char *command, char *returnBuffer, uint32_t bufferLength,
                        int32_t callback);

#ifdef __cplusplus
}
#endif

#endif
