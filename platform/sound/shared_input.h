// The process's one capture stream of the sound server's default input,
// shared by everything that listens: the recorder's device, the pre-roll
// buffer and the microphone meter.
//
// The stream runs while at least one consumer is attached; it starts with
// the first attach and stops with the last detach. Consumers come and go
// without disturbing the others: each gets every block from its attach on,
// on the stream's thread, in time line order (see input_stream.h), one
// consumer after the other, so each must return quickly.
//
// This is a C++ header of libmmsound for the program's own folders (built
// with the same compiler and flags, never for outside callers): it carries
// no promise of a stable ABI. Outside callers have recorder.h.
#ifndef SCHALLWARTE_SOUND_SHARED_INPUT_H
#define SCHALLWARTE_SOUND_SHARED_INPUT_H

#include "input_stream.h"

#include <optional>

namespace sound {

// Adds consumer, starting the stream when it is the first, or when the
// stream was lost (the server stayed away past the reconnect window: the
// new stream has a time line of its own). Attaching an attached consumer
// only does the latter. Returns RECORDER_OK, or RECORDER_ERR_NO_SERVER /
// RECORDER_ERR_NO_INPUT as InputStream::open does; nothing is attached then.
// While the stream is reconnecting, a newcomer gets RECORDER_ERR_NO_SERVER
// when no server is there at all, as it would without the others.
// Blocks until deadline at most (a slow server is waited for on the
// stream's thread, and the stream starts Reconnecting), plus the time to
// stop a lost stream (at most about 0.4 s).
uint32_t attachInput(SampleConsumer &consumer, Clock::time_point deadline);

// Removes consumer: once it returns, the consumer is not called again. The
// last one out stops the stream (waiting for a connection attempt under
// way, at most about 0.4 s). Does nothing for a consumer not attached.
// Must not be called from a consumer's callback.
void detachInput(SampleConsumer &consumer);

// The stream's state; Lost when no stream runs.
InputStream::State inputState();

// The running stream's time line position of the sample taken at `when`
// (see InputStream::positionAt); nothing when no stream runs.
std::optional<int64_t> inputPositionAt(Clock::time_point when);

} // namespace sound

#endif
