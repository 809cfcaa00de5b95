#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "time_text.h"

namespace {
// Local time here is Berlin's: +01:00 in winter, +02:00 in summer.
class BerlinTime : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

constexpr int64_t kWinterMorning = 1798622100500; // 2026-12-30 09:15:00.500 UTC
constexpr int64_t kSummerMorning = 1782892800000; // 2026-07-01 08:00:00 UTC
} // namespace

TEST_F(BerlinTime, WritesLocalTimeWithItsOffset) {
    EXPECT_EQ(store::IsoLocalTime(kWinterMorning), "2026-12-30T10:15:00.500+01:00");
    EXPECT_EQ(store::IsoLocalTime(kSummerMorning), "2026-07-01T10:00:00.000+02:00");
}

TEST_F(BerlinTime, ReadsDatesAndTimesLocalUnlessAnOffsetIsGiven) {
    const struct {
        const char *text;
        int64_t ms;
        bool dateOnly;
    } rows[] = {
        {"2026-12-30T10:15:00.500+01:00", kWinterMorning, false},
        {"2026-12-30T10:15:00.5", kWinterMorning, false},
        {"2026-12-30 10:15:00,500", kWinterMorning, false},
        {"2026-12-30T09:15:00.500Z", kWinterMorning, false},
        {"2026-12-30T11:15:00.500+0200", kWinterMorning, false},
        {"2026-12-30T04:15:00.500-05", kWinterMorning, false},
        {"2026-07-01T10:00", kSummerMorning, false},
        {"2026-12-30", 1798585200000, true}, // local midnight
        {"2028-02-29", 1835391600000, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        bool dateOnly = !row.dateOnly;
        const auto ms = store::ParseIsoTime(row.text, &dateOnly);
        ASSERT_TRUE(ms.has_value());
        EXPECT_EQ(*ms, row.ms);
        EXPECT_EQ(dateOnly, row.dateOnly);
    }
}

TEST_F(BerlinTime, RefusesWhatIsNoTime) {
    for (const char *text :
         {"", "yesterday", "2026-13-01", "2026-02-29", "2026-12-32", "2026-12-30T24:00",
          "2026-12-30T10:60", "2026-12-30T10", "30.12.2026", "2026-12-30T10:15+25:00",
          "2026-12-30x", "1798622100500", " 2026-12-30"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(store::ParseIsoTime(text).has_value());
    }
}

TEST_F(BerlinTime, TheDayEndsAtTheNextLocalMidnight) {
    // The day the clocks go forward has 23 hours.
    EXPECT_EQ(store::EndOfLocalDay(1774738800000), 1774821600000);
    EXPECT_EQ(store::EndOfLocalDay(kWinterMorning), 1798585200000 + 86400000);
}
