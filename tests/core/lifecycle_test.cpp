#include <gtest/gtest.h>

#include "fakes.h"

TEST(NumberText, WritesTheShortestFormWithASignPlace) {
    const struct {
        double value;
        const char *text;
    } rows[] = {
        {80, " 80"},  {80.5, " 80.5"},       {-1, "-1"},     {-25.5, "-25.5"},
        {0, " 0"},    {0.5, " 0.5"},         {-0.5, "-0.5"}, {102.5, " 102.5"},
        {-25, "-25"}, {1000000, " 1000000"}, {-12, "-12"},   {0.25, " 0.25"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(NumberText(row.value), row.text);
    }
}

TEST(OpenPort, BuildsTheSpecificationFromTheTextUnchanged) {
    const struct {
        const char *text1;
        const char *spec;
    } rows[] = {
        {"1", "COM1:19200,N,8,1"},   {"", "COM:19200,N,8,1"},       {"12", "COM12:19200,N,8,1"},
        {"ab", "COMab:19200,N,8,1"}, {" 1 ", "COM 1 :19200,N,8,1"}, {"ä", "COMä:19200,N,8,1"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text1);
        Rig rig;
        rig.form.text1 = row.text1;
        OpenPort(rig.core);
        EXPECT_EQ(rig.state.PortSpec, row.spec);
        ASSERT_FALSE(rig.journal.empty());
        EXPECT_EQ(rig.journal.front(), std::string("OPENCOM ") + row.spec);
    }
}

TEST(OpenPort, AFailedOpenShowsTheMessageAndStillSwitchesTheLines) {
    const struct {
        int16_t result;
        CallLog expected;
    } rows[] = {
        {0,
         {"OPENCOM COM1:19200,N,8,1", "message Schnittstelle nicht verfügbar", "DTR 1", "RTS 1"}},
        {1, {"OPENCOM COM1:19200,N,8,1", "DTR 1", "RTS 1"}},
        {-1, {"OPENCOM COM1:19200,N,8,1", "DTR 1", "RTS 1"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        Rig rig;
        rig.serial.openResult = row.result;
        OpenPort(rig.core);
        EXPECT_EQ(rig.journal, row.expected);
        EXPECT_EQ(rig.state.OpenResult, row.result != 0) << "0: the open failed";
        EXPECT_EQ(rig.meter.OpenResult(), row.result);
    }
}

TEST(OpenPort, EveryPressOpensAgainWithoutClosing) {
    Rig rig;
    rig.serial.openResult = 0;
    OpenPort(rig.core);
    OpenPort(rig.core);
    const CallLog once = {"OPENCOM COM1:19200,N,8,1", "message Schnittstelle nicht verfügbar",
                          "DTR 1", "RTS 1"};
    CallLog twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(rig.journal, twice);
}

TEST(StartUp, OpensThenPreparesTheTimingAndSetsTheStartValues) {
    for (int16_t result : {int16_t(0), int16_t(1)}) {
        SCOPED_TRACE(result);
        Rig rig;
        rig.serial.openResult = result;
        StartUp(rig.core);
        CallLog expected = {"OPENCOM COM1:19200,N,8,1", "DTR 1", "RTS 1", "TIMEINIT"};
        if (result == 0)
            expected.insert(expected.begin() + 1, "message Schnittstelle nicht verfügbar");
        EXPECT_EQ(rig.journal, expected);
        EXPECT_EQ(rig.state.RecordFile, "Test.wav");
        EXPECT_EQ(rig.state.FileNumber, 1);
        EXPECT_EQ(rig.state.Threshold, 80);
        EXPECT_EQ(rig.state.TriggerCount, 0);
        EXPECT_TRUE(rig.state.MciReply.empty());
    }
}

TEST(ShutDown, ClosesThePortAndSendsNothingWhenIdle) {
    Rig rig;
    rig.startUp();
    ShutDown(rig.core);
    EXPECT_EQ(rig.journal, CallLog{"CLOSECOM"});
}

TEST(PollMeter, TurnsTheReadingIntoTheLevelAndItsText) {
    const struct {
        int16_t reading;
        double level;
        const char *text;
    } rows[] = {
        {210, 80, "   80 dB(A)"},  {211, 80.5, "   80.5 dB(A)"}, {50, 0, "   0 dB(A)"},
        {0, -25, "  -25 dB(A)"},   {-1, -25.5, "  -25.5 dB(A)"}, {255, 102.5, "   102.5 dB(A)"},
        {51, 0.5, "   0.5 dB(A)"}, {49, -0.5, "  -0.5 dB(A)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reading);
        Rig rig;
        rig.startUp();
        rig.serial.readings = {row.reading};
        PollMeter(rig.core);
        EXPECT_EQ(rig.journal, (CallLog{"SENDBYTE 48", "READBYTE"}));
        EXPECT_EQ(rig.state.RawReading, row.reading);
        EXPECT_EQ(rig.state.Level, row.level);
        EXPECT_EQ(rig.form.text2, row.text);
    }
}

TEST(PollMeter, OverwritesWhatWasTypedIntoTheLevelBox) {
    Rig rig;
    rig.startUp();
    rig.form.text2 = "typed";
    rig.serial.readings = {214};
    PollMeter(rig.core);
    EXPECT_EQ(rig.form.text2, "   82 dB(A)");
}
