// Test-only trace of the window, compiled in with -DSCHALLWARTE_PROBE=ON and
// absent from the normal build.
//
// Tick interval: when the environment variable SCHALLWARTE_TICK_MS holds a
// whole number from 1 on, it replaces the built-in tick at start.
//
// Trace (bound with Form1::TraceOperations): after every operation run through Form1::Run, and
// after the shut-down that closing the window runs, one line goes to stderr, flushed at once:
//
//   probe OP raw=R level=L count=C text2="T2" title="TI" buttons=BBBB
//         threshold=H next=N file="F" label1="L1" caption2="C2" us=D
//
// (one line; wrapped here). Fields come in this order, separated by one blank:
//   OP        tick (PollMeter and UpdateTrigger), StartUp, OpenPort,
//             StartRecording, TogglePause, StopRecording, PlayRecording,
//             UpdateThreshold, ShutDown
//   raw       RawReading, decimal
//   level     Level, shortest decimal form, '.' as the point, no blank
//             (82, 82.5, -25.5)
//   count     TriggerCount
//   text2     the text of Text2
//   title     the window's title
//   buttons   enabled states of Command1 to Command4, '1' on, '0' off
//   threshold Threshold
//   next      FileNumber (the number the next recording starts from)
//   file      RecordFile
//   label1    the caption of Label1
//   caption2  the caption of Command2
//   us        how long the operation ran, in microseconds
// Quoted values are UTF-8 with '"' and '\' written as \" and \\, and control
// characters as \n, \t or \xHH. New fields are only ever appended at the end.
#pragma once

#include <chrono>

class QWidget;
struct Monitor;

namespace probe {

// The tick to use: SCHALLWARTE_TICK_MS from the environment if valid, else builtIn.
std::chrono::milliseconds TickInterval(std::chrono::milliseconds builtIn);

// Writes the line for operation over the window's state and controls.
void Report(const char *operation, const Monitor &state, const QWidget &window,
            std::chrono::microseconds took);

} // namespace probe
