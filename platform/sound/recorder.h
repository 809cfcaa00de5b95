/* The recorder: command strings for one waveaudio capture device.
 *
 * Commands (words separated by blanks, keywords in any case; A is an alias
 * of the caller's choice, one open at a time):
 *   open new type waveaudio alias A   connect to the sound server's default input
 *   record A                          start capturing, or resume after pause/stop
 *   pause A                           stop writing; record resumes the same file
 *   stop A                            end capturing; the file waits for save
 *   save A NAME                       move the recording to NAME in the working
 *                                     directory (stops first if still recording);
 *                                     NAME is one word without '/', and a file
 *                                     of that name is replaced
 *   close A                           release the device; an unsaved recording is
 *                                     deleted
 *
 * Recordings are PCM 16-bit, mono, 48000 Hz WAV files of the plain kind
 * (format tag 1, no RF64) with a Broadcast Wave "bext" chunk after "fmt ":
 * originator "Schallwarte", the local date and time of the first sample and
 * its time reference (samples since local midnight). Its description is left
 * empty for SetRecordingDescription (wav_description.h). While recording, the audio
 * goes to a hidden file ".Laerm-capture-XXXXXX.wav" in the working directory
 * whose header is refreshed every half second and handed to the disk at once
 * (writeback is started, not waited for), so after a crash that file holds
 * all but the last second, and a power cut finds little unwritten. "save"
 * closes it, syncs it to disk and renames it in one step. The file's length
 * is the time spent recording (between "record" and "pause"/"stop"), within a
 * few tens of milliseconds.
 *
 * Result: 0 on success, one of the codes below otherwise. A refused command
 * changes nothing. The reply buffer receives an empty string on success and
 * the error's text otherwise, cut to bufferLength - 1 bytes and always
 * NUL-terminated; a null buffer or a length of 0 is allowed. callback is
 * ignored.
 *
 * Blocking: "open" waits at most about 1 s for the sound server and its
 * default input (then fails with RECORDER_ERR_NO_SERVER or
 * RECORDER_ERR_NO_INPUT); "record" at most about 0.3 s; "stop",
 * "pause" and "save" wait at most about 0.3 s for audio still on its way;
 * "save" also waits for the file to reach the disk (fsync). Capturing runs on
 * a thread of its own, so a caller that blocks loses no audio.
 *
 * A fault while recording ends the recording; the next "record", "pause" or
 * "stop" reports it, with RECORDER_ERR_RECORDING_LOST when the server went
 * away and RECORDER_ERR_CANNOT_WRITE when the file could not be written (disk
 * full). "save" still saves what was captured before the fault.
 *
 * Calls are serialised with a lock; one thread is the intended caller.
 */
#ifndef SCHALLWARTE_RECORDER_H
#define SCHALLWARTE_RECORDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RECORDER_OK = 0,
    RECORDER_ERR_UNKNOWN_COMMAND = 1,   /* unknown verb or malformed command */
    RECORDER_ERR_BAD_DEVICE_TYPE = 2,   /* open of a device type other than waveaudio */
    RECORDER_ERR_MISSING_PARAMETER = 3, /* e.g. save without a file name */
    RECORDER_ERR_EXTRA_PARAMETER = 4,   /* words after a complete command */
    RECORDER_ERR_BAD_NAME = 5,          /* alias or file name not acceptable */
    RECORDER_ERR_NOT_OPEN = 6,          /* no device open under that alias */
    RECORDER_ERR_ALIAS_IN_USE = 7,      /* open while a device is open */
    RECORDER_ERR_NOTHING_RECORDED = 8,  /* save with no recording to save */
    RECORDER_ERR_NO_SERVER = 9,         /* sound server not reachable in time */
    RECORDER_ERR_NO_INPUT = 10,         /* server has no usable default input */
    RECORDER_ERR_CANNOT_WRITE = 11,     /* file cannot be created, written or moved */
    RECORDER_ERR_RECORDING_LOST = 12    /* recording ended by a fault (server, disk) */
};

uint32_t mciSendStringA(const char *command, char *returnBuffer, uint32_t bufferLength,
                        int32_t callback);

#ifdef __cplusplus
}
#endif

#endif
