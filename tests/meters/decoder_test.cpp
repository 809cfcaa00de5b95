// The data-logging families' decoders against tables of byte streams: each
// stream is fed whole, byte by byte and in threes, which must not matter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dt885x.h"
#include "gm1356.h"
#include "nsrt.h"
#include "pce322a.h"
#include "sl814.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace level_flag;
using FW = FrequencyWeighting;
using TW = TimeWeighting;

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Expected {
    std::optional<double> level;
    FW weighting = FW::A;
    TW time = TW::Unknown;
    uint32_t flags = 0;
};

struct Case {
    const char *name;
    Bytes bytes;
    Expected want;
};

void ExpectReading(const Reading &got, const Expected &want) {
    ASSERT_EQ(got.level.has_value(), want.level.has_value());
    if (!want.level)
        return;
    EXPECT_DOUBLE_EQ(*got.level, *want.level);
    EXPECT_EQ(got.weighting, want.weighting);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.flags, want.flags) << FlagsText(got);
    EXPECT_EQ(got.raw, -1);
}

template <typename Feed> void InChunks(const Bytes &bytes, size_t chunk, Feed feed) {
    for (size_t at = 0; at < bytes.size(); at += chunk)
        feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
}

constexpr size_t kChunks[] = {1, 3, 1 << 20};

std::string CaseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// ---- dt885x ----------------------------------------------------------------

Bytes T(std::initializer_list<uint8_t> tokenAndPayload) {
    return Bytes{0xA5} + Bytes(tokenAndPayload);
}
// A level as the meter sends it: 0x0D with BCD tenths, then 0x0C.
Bytes DtLevel(int tenths) {
    auto bcd = [](int two) { return uint8_t((two / 10) << 4 | two % 10); };
    return T({0x0D, bcd(tenths / 100), bcd(tenths % 100)}) + T({0x0C});
}
const Bytes kDtStatus = T({0x1B, 0x00}) + T({0x02}) + T({0x0E}) + T({0x11}) + T({0x1F});

class Dt885x : public testing::TestWithParam<Case> {};

TEST_P(Dt885x, NewestCompleteLevelWithItsState) {
    for (size_t chunk : kChunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        meters::Dt885xDecoder decoder;
        InChunks(GetParam().bytes, chunk, [&](const uint8_t *p, size_t n) { decoder.Feed(p, n); });
        ExpectReading(decoder.Take(), GetParam().want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Dt885x,
    testing::Values(
        Case{"nothing", {}, {}}, Case{"plain", kDtStatus + DtLevel(623), {62.3, FW::A, TW::Fast}},
        Case{"newest_of_several", kDtStatus + DtLevel(600) + DtLevel(714), {71.4, FW::A, TW::Fast}},
        Case{"garbage_between_frames",
             Bytes{0x00, 0x13, 0x37} + kDtStatus + Bytes{0x42, 0x0D} + DtLevel(705) + Bytes{0x99},
             {70.5, FW::A, TW::Fast}},
        Case{"cut_level_frame", kDtStatus + T({0x0D, 0x07}) + T({0x0C}), {}},
        Case{"cut_frame_then_whole",
             kDtStatus + T({0x0D, 0x07}) + DtLevel(800),
             {80.0, FW::A, TW::Fast}},
        Case{"level_not_yet_shown", kDtStatus + T({0x0D, 0x06, 0x00}), {}},
        Case{"shown_by_0x0b_with_its_byte",
             kDtStatus + T({0x0D, 0x04, 0x50}) + T({0x0B, 0x00}),
             {45.0, FW::A, TW::Fast}},
        Case{"unknown_tokens_skipped",
             kDtStatus + T({0x42, 0x99, 0x98}) + T({0x6E}) + DtLevel(550),
             {55.0, FW::A, TW::Fast}},
        Case{"not_bcd", kDtStatus + T({0x0D, 0x0A, 0x00}) + T({0x0C}), {}},
        Case{"clock_frame_ignored",
             kDtStatus + T({0x06, 0x12, 0x34, 0x56}) + DtLevel(610),
             {61.0, FW::A, TW::Fast}},
        Case{"hold_key", kDtStatus + DtLevel(600) + Bytes{0xFF}, {60.0, FW::A, TW::Fast, kHold}},
        Case{"hold_before_the_level",
             kDtStatus + Bytes{0xFF} + DtLevel(600),
             {60.0, FW::A, TW::Fast, kHold}},
        Case{"over_range", kDtStatus + T({0x07}) + DtLevel(1300), {130.0, FW::A, TW::Fast, kOver}},
        Case{"under_range", kDtStatus + T({0x08}) + DtLevel(300), {30.0, FW::A, TW::Fast, kUnder}},
        Case{"over_then_in_range",
             kDtStatus + T({0x07}) + T({0x11}) + DtLevel(900),
             {90.0, FW::A, TW::Fast}},
        Case{"c_weighting_slow",
             kDtStatus + T({0x1C, 0x00}) + T({0x03}) + DtLevel(881),
             {88.1, FW::C, TW::Slow}},
        Case{"c_weighting_without_its_byte",
             kDtStatus + T({0x1C}) + T({0x03}) + DtLevel(881),
             {88.1, FW::C, TW::Slow}},
        Case{"max_hold", kDtStatus + T({0x04}) + DtLevel(950), {95.0, FW::A, TW::Fast, kMax}},
        Case{"min_hold",
             kDtStatus + T({0x04}) + T({0x05}) + DtLevel(350),
             {35.0, FW::A, TW::Fast, kMin}},
        Case{"battery_low",
             kDtStatus + T({0x0F}) + DtLevel(500),
             {50.0, FW::A, TW::Fast, kBattery}}),
    CaseName);

TEST(Dt885xHold, TheFrozenLevelComesAgainWhileOnlyTheHoldByteArrives) {
    meters::Dt885xDecoder decoder;
    const Bytes first = kDtStatus + DtLevel(743);
    decoder.Feed(first.data(), first.size());
    ExpectReading(decoder.Take(), {74.3, FW::A, TW::Fast});
    const Bytes held = {0xFF, 0xFF};
    decoder.Feed(held.data(), held.size());
    ExpectReading(decoder.Take(), {74.3, FW::A, TW::Fast, kHold});
    // Nothing at all since: no answer, not the old level again.
    ExpectReading(decoder.Take(), {});
    // Hold released: the next level is measured again.
    const Bytes next = DtLevel(612);
    decoder.Feed(next.data(), next.size());
    ExpectReading(decoder.Take(), {61.2, FW::A, TW::Fast});
}

TEST(Dt885xHold, AHoldByteBeforeAnyLevelIsNoAnswer) {
    meters::Dt885xDecoder decoder;
    const Bytes held = {0xFF};
    decoder.Feed(held.data(), held.size());
    ExpectReading(decoder.Take(), {});
}

// ---- pce322a ---------------------------------------------------------------

Bytes PceFrame(int tenths, uint8_t mode, uint8_t range) {
    return {0x7F,
            uint8_t(tenths >> 8),
            uint8_t(tenths),
            mode,
            range,
            0x24,
            0x05,
            0x11,
            0x0E,
            0x1E,
            0x2A,
            0x01,
            0x00};
}

class Pce322a : public testing::TestWithParam<Case> {};

TEST_P(Pce322a, NewestFrame) {
    for (size_t chunk : kChunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        meters::Pce322aDecoder decoder;
        InChunks(GetParam().bytes, chunk, [&](const uint8_t *p, size_t n) { decoder.Feed(p, n); });
        ExpectReading(decoder.Take(), GetParam().want);
    }
}

Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Pce322a,
    testing::Values(
        Case{"nothing", {}, {}}, Case{"plain", PceFrame(623, 0, 0), {62.3, FW::A, TW::Fast}},
        Case{"newest_of_several",
             PceFrame(600, 0, 0) + PceFrame(1042, 0, 0),
             {104.2, FW::A, TW::Fast}},
        Case{"garbage_with_a_false_start_between",
             Bytes{0x00, 0x7F, 0x01, 0x02} + PceFrame(705, 0, 0) + Bytes{0x33},
             {70.5, FW::A, TW::Fast}},
        Case{"cut_frame_then_whole",
             Cut(PceFrame(900, 0, 0), 7) + PceFrame(800, 0, 0),
             {80.0, FW::A, TW::Fast}},
        Case{"cut_frame_alone", Cut(PceFrame(900, 0, 0), 12), {}},
        Case{"last_byte_not_zero", Cut(PceFrame(900, 0, 0), 12) + Bytes{0x01}, {}},
        Case{"unknown_mode_bits", PceFrame(900, 0x08, 0), {}},
        Case{"max_and_min_at_once", PceFrame(900, 0, 0x0C), {}},
        Case{"c_weighting_slow", PceFrame(881, 0x03, 0), {88.1, FW::C, TW::Slow}},
        Case{"hold", PceFrame(600, 0x04, 0), {60.0, FW::A, TW::Fast, kHold}},
        Case{"max_hold", PceFrame(950, 0, 0x04), {95.0, FW::A, TW::Fast, kMax}},
        Case{"min_hold", PceFrame(350, 0, 0x08), {35.0, FW::A, TW::Fast, kMin}},
        Case{"over_range", PceFrame(1300, 0, 0x10 | 3), {130.0, FW::A, TW::Fast, kOver}},
        Case{"under_range", PceFrame(280, 0, 0x20 | 1), {28.0, FW::A, TW::Fast, kUnder}},
        Case{"above_200_db", PceFrame(2001, 0, 0), {}}),
    CaseName);

// ---- sl814 -----------------------------------------------------------------

class Sl814 : public testing::TestWithParam<Case> {};

// Every row answers poll 5, so its answer's third byte is 6.
TEST_P(Sl814, AnswerToThisPoll) {
    for (size_t chunk : kChunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        meters::Sl814Decoder decoder;
        decoder.Expect(5);
        InChunks(GetParam().bytes, chunk, [&](const uint8_t *p, size_t n) { decoder.Feed(p, n); });
        ExpectReading(decoder.Answer(), GetParam().want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Sl814,
    testing::Values(
        Case{"nothing", {}, {}},
        // 436 tenths = 0x1B4: bits 10-8 in the first byte.
        Case{"plain", {0x01, 0xB4, 0x06, 0x0D}, {43.6, FW::A, TW::Fast}},
        Case{"c_weighting_slow_range_bits",
             {0x80 | 0x30 | 0x08 | 0x03, 0x84, 0x06, 0x0D},
             {90.0, FW::C, TW::Slow}},
        Case{"garbage_before", {0x55, 0x0D, 0x06, 0x02, 0x58, 0x06, 0x0D}, {60.0, FW::A, TW::Fast}},
        Case{"late_answer_to_the_last_poll_skipped",
             {0x03, 0x20, 0x05, 0x0D, 0x02, 0xBC, 0x06, 0x0D},
             {70.0, FW::A, TW::Fast}},
        Case{"cut_answer", {0x01, 0xB4, 0x06}, {}}, Case{"wrong_end", {0x01, 0xB4, 0x06, 0x0A}, {}},
        Case{"highest_value", {0x07, 0xFF, 0x06, 0x0D}, {204.7, FW::A, TW::Fast}}),
    CaseName);

TEST(Sl814Request, PollBytesCarryTheSequenceNumber) {
    uint8_t out[3];
    meters::Sl814Decoder::Request(0, out);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x30, 0x00, 0x0D}));
    meters::Sl814Decoder::Request(254, out);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x30, 0xFE, 0x0D}));
}

// ---- nsrt ------------------------------------------------------------------

Bytes Word(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
Bytes Packet(uint32_t address, const Bytes &value) {
    return Word(1) + Word(address) + Word(uint32_t(value.size())) + value;
}
Bytes Float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return Word(bits);
}
Bytes Leq(float db) {
    return Packet(meters::nsrt::kLeq, Float(db));
}
Bytes Weighting(uint32_t w) {
    return Packet(meters::nsrt::kWeighting, Word(w));
}

class Nsrt : public testing::TestWithParam<Case> {};

TEST_P(Nsrt, LeqOfTheTick) {
    for (size_t chunk : kChunks) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        meters::NsrtDecoder decoder;
        InChunks(GetParam().bytes, chunk, [&](const uint8_t *p, size_t n) { decoder.Feed(p, n); });
        ExpectReading(decoder.Take(), GetParam().want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Nsrt,
    testing::Values(
        Case{"nothing", {}, {}}, Case{"plain", Weighting(0) + Leq(62.3f), {62.3, FW::A, TW::Leq}},
        Case{"c_weighting", Weighting(1) + Leq(88.1f), {88.1, FW::C, TW::Leq}},
        Case{"z_weighting", Weighting(2) + Leq(40.05f), {40.05, FW::Z, TW::Leq}},
        Case{"time_constant_does_not_change_it",
             Packet(meters::nsrt::kTimeConstant, Float(0.125f)) + Leq(70.0f),
             {70.0, FW::A, TW::Leq}},
        Case{"garbage_before_and_between",
             Bytes{0x01, 0x00, 0x00} + Weighting(1) + Bytes{0x11, 0x22} + Leq(55.5f),
             {55.5, FW::C, TW::Leq}},
        Case{"unknown_address_skipped", Packet(0x77, Word(5)) + Leq(66.6f), {66.6, FW::A, TW::Leq}},
        Case{
            "wrong_count_for_the_address", Packet(meters::nsrt::kLeq, Float(60.0f) + Bytes{0}), {}},
        Case{"cut_packet", Cut(Leq(62.3f), 14), {}}, Case{"not_a_number", Leq(std::nanf("")), {}},
        Case{"unknown_weighting_keeps_the_last",
             Weighting(1) + Weighting(9) + Leq(50.0f),
             {50.0, FW::C, TW::Leq}}),
    CaseName);

TEST(NsrtRequest, LittleEndianCommandAddressCount) {
    EXPECT_EQ(meters::NsrtDecoder::Request(meters::nsrt::kLeq),
              (Bytes{1, 0, 0, 0, 0x11, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(NsrtIdentity, SerialNumberAndCalibrationDate) {
    Bytes serial(32, 0), date(16, 0);
    std::memcpy(serial.data(), "NSRT-4711", 9);
    std::memcpy(date.data(), "2026-03-14", 10);
    meters::NsrtDecoder decoder;
    const Bytes stream =
        Packet(meters::nsrt::kSerialNumber, serial) + Packet(meters::nsrt::kCalibrationDate, date);
    decoder.Feed(stream.data(), stream.size());
    EXPECT_EQ(decoder.SerialNumber(), "NSRT-4711");
    EXPECT_EQ(decoder.CalibrationDate(), "2026-03-14");
    EXPECT_FALSE(decoder.HasLevel());
}

// ---- gm1356 ----------------------------------------------------------------

struct ReportCase {
    const char *name;
    Bytes report;
    Expected want;
};

class Gm1356 : public testing::TestWithParam<ReportCase> {};

TEST_P(Gm1356, Report) {
    const Bytes &r = GetParam().report;
    ExpectReading(meters::Gm1356Decoder::Report(r.data(), r.size()), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, Gm1356,
    testing::Values(
        ReportCase{"plain", {0x02, 0x6F, 0x00, 0, 0, 0, 0, 0}, {62.3, FW::A, TW::Fast}},
        ReportCase{"slow_c_weighting", {0x03, 0x71, 0x50, 0, 0, 0, 0, 0}, {88.1, FW::C, TW::Slow}},
        ReportCase{"max_hold", {0x03, 0xB6, 0x20, 0, 0, 0, 0, 0}, {95.0, FW::A, TW::Fast, kMax}},
        ReportCase{
            "over_its_range", {0x02, 0x8A, 0x01, 0, 0, 0, 0, 0}, {65.0, FW::A, TW::Fast, kOver}},
        ReportCase{
            "under_its_range", {0x02, 0xBC, 0x04, 0, 0, 0, 0, 0}, {70.0, FW::A, TW::Fast, kUnder}},
        ReportCase{"top_of_the_range_is_in_it",
                   {0x05, 0x14, 0x00, 0, 0, 0, 0, 0},
                   {130.0, FW::A, TW::Fast}},
        ReportCase{"unknown_range", {0x02, 0x6F, 0x05, 0, 0, 0, 0, 0}, {}},
        ReportCase{"unused_bit", {0x02, 0x6F, 0x80, 0, 0, 0, 0, 0}, {}},
        ReportCase{"above_200_db", {0x07, 0xD1, 0x00, 0, 0, 0, 0, 0}, {}},
        ReportCase{"short_report", {0x02, 0x6F, 0x00}, {}}),
    [](const testing::TestParamInfo<ReportCase> &info) { return info.param.name; });

TEST(Gm1356Request, B3ThenThreeRandomBytes) {
    const auto request = meters::Gm1356Decoder::Request(0x00332211);
    EXPECT_EQ(Bytes(request.begin(), request.end()), (Bytes{0xB3, 0x11, 0x22, 0x33, 0, 0, 0, 0}));
}

} // namespace
