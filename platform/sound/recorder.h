/* The recorder: command strings for one waveaudio capture device.
 *
 * Commands (words separated by blanks, keywords in any case; A is an alias
 * of the caller's choice, one open at a time):
 *   open new type waveaudio alias A   connect to the sound server's default
 *                                     input and start taking its audio
 *   record A                          start recording, or resume after pause/stop
 *   pause A                           stop writing; record resumes the same file
 *   stop A                            end recording; the file waits for save
 *   save A NAME                       move the recording to NAME in the working
 *                                     directory (stops first if still recording);
 *                                     NAME is one word without '/'. Nothing is
 *                                     replaced: when NAME is taken (a file, a
 *                                     directory, anything) or cannot be written,
 *                                     the next free number is used ("Laerm-1.wav"
 *                                     -> "Laerm-2.wav", ...; "x.wav" -> "x-1.wav")
 *   close A                           release the device; an unsaved recording
 *                                     that holds audio stays in its hidden file
 *                                     (an empty one is removed)
 *
 * Recordings are PCM 16-bit, mono, 48000 Hz WAV files of the plain kind
 * (format tag 1, no RF64) with a Broadcast Wave "bext" chunk after "fmt ":
 * originator "Schallwarte", the local date and time of the first sample and
 * its time reference (samples since local midnight). Its description is left
 * empty for SetRecordingDescription (wav_description.h). A WAV file holds at
 * most 4 GiB: a recording that reaches that (after about 12 h 25 min) ends
 * there, complete and playable; the next "record", "pause" or "stop" reports
 * RECORDER_ERR_CANNOT_WRITE and "save" saves it.
 *
 * While recording, the audio goes to a hidden file ".Laerm-capture-XXXXXX.wav"
 * in the working directory whose header is refreshed every half second and
 * handed to the disk at once (writeback is started, not waited for), so after
 * a crash that file holds all but the last second, and a power cut finds
 * little unwritten. "save" closes it and moves it to its name in one step;
 * a thread of the recorder's own then syncs it and its directory to disk
 * (the caller never waits for the disk; at exit the process waits for the
 * syncs still queued). When that fails under NAME and under the next free name,
 * "save" fails and the recording stays in the hidden file: a recording is
 * only removed once it is saved. When the working directory was deleted and
 * a directory now stands at its path, "record" of a new recording first
 * changes the process's working directory to that one; a hidden file that
 * was deleted while recording (alone or with its directory) is written anew
 * from the audio in hand by "save", into the directory now at that path.
 *
 * The file's length is the time spent recording (between "record" and
 * "pause"/"stop"), within a few tens of milliseconds, and each sample sits at
 * the time it was taken: audio is placed on the wall clock, so a server that
 * is slow for a moment delays the audio without losing it, and what the
 * server did not deliver (while it was away, while an input it had suspended
 * resumes, while a null sink's monitor has nothing playing) is silence. A
 * recording the server delivered nothing for at all is silence throughout.
 *
 * Result: 0 on success, one of the codes below otherwise. A refused command
 * changes nothing. The reply buffer receives the error's text on failure; on
 * success the name the recording was saved under for "save", and an empty
 * string for the other commands. The reply is cut to bufferLength - 1 bytes
 * and always NUL-terminated; a null buffer or a length of 0 is allowed.
 * callback is ignored.
 *
 * Blocking: "open" waits at most about 0.3 s. A server that is not there
 * fails it at once with RECORDER_ERR_NO_SERVER, one without a usable default
 * input with RECORDER_ERR_NO_INPUT; a server that takes the connection but
 * has not answered by then (stalled, or slow) is waited for on the
 * recorder's own thread as after a reconnect, and "open" succeeds.
 * "record", "pause" and "stop" do not wait for the server ("record" of a new
 * recording creates its file). "save" waits at most about 0.25 s for audio
 * still on its way (none from an input that has delivered nothing for
 * 0.1 s), not for the disk. "close" waits for a connection
 * attempt under way, at most about 0.4 s; the hidden file of an unsaved
 * recording it keeps is synced on the recorder's own thread. Capturing
 * runs on a thread of its own, so a caller that blocks loses no audio.
 *
 * When the server goes away while the device is open, the recorder connects
 * again on its own thread (every quarter second, for up to 30 s) and the
 * recording goes on into the same file. While the server is away (or has
 * not answered yet) "record" is accepted, and "pause" and "stop" end the
 * stretch but answer RECORDER_ERR_RECORDING_LOST: the audio since the
 * server went away is not there (yet). When the server does not come back
 * in time the recording ends; the next "record", "pause" or "stop" reports
 * RECORDER_ERR_RECORDING_LOST, after which "record" answers
 * RECORDER_ERR_NO_SERVER. A file that cannot be written (disk full) ends the
 * recording too, reported as RECORDER_ERR_CANNOT_WRITE. "save" still saves
 * what was captured before the fault.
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

/* Pre-trigger audio. With a pre-roll of S seconds (0 to 30; below 0 or NaN
 * counts as 0, above 30 as 30) the default input is captured all the time
 * into a buffer in memory (about 96 kB a second; nothing goes to disk before
 * a recording starts), also while no device is open, and every new recording
 * (its first "record" after "open" or after "save") begins with the last S
 * seconds before that "record". A "record" that resumes after "pause" or
 * "stop" adds nothing. The file says when its first sample was taken: the
 * bext date, time and time reference are S seconds before the "record".
 * With 0 (the default) the input is only taken while a device is open, and
 * recordings are as without this call.
 *
 * May be called at any time, from the thread that sends the commands. A
 * recording already under way is not changed. A new value starts the buffer
 * afresh, so the next recording may get less. When the server is not there
 * or goes away, buffering resumes by itself once it is back (tried every
 * second). Blocks for at most about 0.7 s: one connection attempt (0.3 s)
 * and the stopping of a stream lost before (0.4 s). */
void RecorderSetPreRoll(double seconds);

/* The seconds of pre-roll the newest recording actually began with, known
 * as soon as its first "record" succeeded: the set pre-roll, or less right
 * after the pre-roll was set or the server came back (the buffer held
 * less), 0 when the pre-roll is 0. The recording's first sample was taken
 * that long before its "record". 0 before the first recording. */
double RecorderLastPreRoll(void);

/* The seconds of the newest saved recording that the input delivered, the
 * rest being silence for what it did not: 0 for a recording the input
 * delivered no audio for at all (its file is silence of its length), -1
 * before the first save. Known once "save" succeeded. */
double RecorderLastSavedAudio(void);

/* The speech check. 0 (the default): recordings are not checked. 1: each
 * new recording's audio, pre-roll included, goes through the speech
 * detector as it is written. 2: as 1, and a recording found to hold speech
 * is marked for withholding: a hidden file ".NAME.withhold" stands beside
 * its audio (the hidden capture file while recording, its saved file after
 * "save") from the moment speech is heard (a quarter second after at the
 * most), so that the caller, or the next start (RecorderRemoveWithheld),
 * removes both. A recording under way keeps the mode it began with. Other
 * values count as 0. */
void RecorderSetSpeechCheck(int mode);

/* The speech check of the recording saved last: -1 when it was not checked
 * (or nothing was saved yet), 0 when it holds no speech, 1 when it does.
 * *share (may be null) receives the share of its seconds judged speech, 0..1. */
int RecorderLastSpeech(double *share);

/* Removes the marked recordings an earlier run left in the working
 * directory (hidden or saved) and their marks; calls said (may be null)
 * with each removed file's name. Returns how many were removed. */
int RecorderRemoveWithheld(void (*said)(const char *name, void *context), void *context);

#ifdef __cplusplus
}
#endif

#endif
