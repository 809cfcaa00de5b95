// The equivalent continuous level (LAeq) of the readings of the last few
// minutes, kept up to date reading by reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace exporters {

class RunningLaeq {
  public:
    explicit RunningLaeq(int64_t windowMs) : windowMs_(windowMs) {}

    // A reading at t (ms); readings arrive in time order.
    void Add(int64_t t, double level);
    // The energy mean in dB(A) of the readings in (now - window, now]; NaN
    // when there are none. A window not yet filled averages what it has.
    double Value(int64_t now);

  private:
    struct Sample {
        int64_t t;
        double energy;
    };
    void DropBefore(int64_t now);

    int64_t windowMs_;
    std::deque<Sample> samples_;
    double sum_ = 0;
    size_t dropsSinceSum_ = 0;
};

} // namespace exporters
