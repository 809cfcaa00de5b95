#include "laeq.h"

#include <cmath>
#include <limits>

namespace exporters {

void RunningLaeq::Add(int64_t t, double level) {
    const double energy = std::pow(10.0, level / 10.0);
    samples_.push_back({t, energy});
    sum_ += energy;
    DropBefore(t);
}

double RunningLaeq::Value(int64_t now) {
    DropBefore(now);
    if (samples_.empty())
        return std::numeric_limits<double>::quiet_NaN();
    return 10.0 * std::log10(sum_ / double(samples_.size()));
}

void RunningLaeq::DropBefore(int64_t now) {
    while (!samples_.empty() && samples_.front().t <= now - windowMs_) {
        sum_ -= samples_.front().energy;
        samples_.pop_front();
        ++dropsSinceSum_;
    }
    // Subtracting a loud reading from a quiet sum leaves rounding behind;
    // adding up afresh once per window's worth of readings keeps it exact.
    if (dropsSinceSum_ >= samples_.size() || sum_ < 0) {
        sum_ = 0;
        for (const Sample &sample : samples_)
            sum_ += sample.energy;
        dropsSinceSum_ = 0;
    }
}

} // namespace exporters
