// The running LAeq: an energy mean, over exactly the readings of its window.
#include "laeq.h"

#include <gtest/gtest.h>

#include <cmath>

using exporters::RunningLaeq;

TEST(RunningLaeq, EmptyWindowHasNoValue) {
    RunningLaeq laeq(60'000);
    EXPECT_TRUE(std::isnan(laeq.Value(0)));
    laeq.Add(1000, 60);
    EXPECT_TRUE(std::isnan(laeq.Value(61'000)));
}

TEST(RunningLaeq, EnergyMeanNotArithmeticMean) {
    RunningLaeq laeq(60'000);
    laeq.Add(0, 60);
    laeq.Add(500, 80);
    // 10 lg((10^6 + 10^8) / 2) = 77.03, not 70.
    EXPECT_NEAR(laeq.Value(500), 77.0329, 1e-3);
}

TEST(RunningLaeq, ReadingsLeaveTheWindow) {
    RunningLaeq laeq(60'000);
    laeq.Add(0, 100);
    for (int64_t t = 500; t <= 60'000; t += 500)
        laeq.Add(t, 40);
    // The loud reading at 0 left with the reading at 60 000.
    EXPECT_NEAR(laeq.Value(60'000), 40, 1e-9);
}

TEST(RunningLaeq, StaysExactOverManyWindows) {
    RunningLaeq laeq(60'000);
    int64_t t = 0;
    for (int i = 0; i < 20'000; ++i, t += 500)
        laeq.Add(t, i % 2 ? 120 : 30);
    for (int i = 0; i < 120; ++i, t += 500)
        laeq.Add(t, 30);
    EXPECT_NEAR(laeq.Value(t - 500), 30, 1e-9);
}
