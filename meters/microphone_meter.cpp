#include "microphone_meter.h"

#include <algorithm>
#include <cmath>

namespace meters {

int16_t ByteOfLevel(double level) {
    const double step = std::round(2 * level + 50);
    if (!(step > 0)) // also -infinity and NaN
        return 0;
    return static_cast<int16_t>(std::min(step, 255.0));
}

MicrophoneMeter::MicrophoneMeter(SampleSource &source, double calibration)
    : source_(source), calibration_(calibration) {}

MicrophoneMeter::~MicrophoneMeter() {
    Close();
}

bool MicrophoneMeter::Open() {
    Close();
    levels_.Reset();
    open_ = source_.Open(levels_);
    return open_;
}

void MicrophoneMeter::Close() {
    if (!open_)
        return;
    source_.Close();
    open_ = false;
    levels_.TakeTick(); // what came before the close belongs to no tick
}

int16_t MicrophoneMeter::Poll() {
    const TickLevel tick = levels_.TakeTick();
    if (!tick.HasInput())
        return -1;
    return ByteOfLevel(tick.laeqDbfs + calibration_);
}

double MicrophoneMeter::LevelOf(int16_t raw) const {
    return (raw - 50) / 2.0;
}

} // namespace meters
