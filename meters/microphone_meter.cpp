#include "microphone_meter.h"

#include <utility>

namespace meters {

namespace {
// Well below one step of a 16-bit sample (-90.3 dBFS as a sine).
constexpr double kFloorDbfs = -120;
} // namespace

MicrophoneMeter::MicrophoneMeter(SampleSource &source, double calibration, std::string sourceName)
    : source_(source), calibration_(calibration), sourceName_(std::move(sourceName)) {}

MicrophoneMeter::~MicrophoneMeter() {
    Close();
}

bool MicrophoneMeter::Open(const std::string &) {
    Close();
    levels_.Reset();
    open_ = source_.Open(levels_);
    problem_ = open_ ? "" : source_.Error();
    return open_;
}

void MicrophoneMeter::Close() {
    if (!open_)
        return;
    source_.Close();
    open_ = false;
    levels_.TakeTick(); // what came before the close belongs to no tick
}

Reading MicrophoneMeter::Poll() {
    const TickLevel tick = levels_.TakeTick();
    Reading reading;
    reading.time = TimeWeighting::Leq;
    if (!tick.HasInput())
        return reading;
    // Digital silence has no level: it reads as the floor, under range.
    if (tick.laeqDbfs < kFloorDbfs) {
        reading.level = kFloorDbfs + calibration_;
        reading.flags |= level_flag::kUnder;
    } else {
        reading.level = tick.laeqDbfs + calibration_;
    }
    return reading;
}

} // namespace meters
