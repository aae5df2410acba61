// Every device command as the detector receives it, and the commands' argument checks.
#include "LinkFixture.h"

#include <chrono>
#include <functional>

using Clock = std::chrono::steady_clock;
using testsupport::hex;

namespace {
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}
} // namespace

using CommandTest = LinkFixture;

TEST_F(CommandTest, FramesOfEveryCommand) {
    RCommBuf buf{};
    for (int i = 0; i < 128; ++i)
        buf.mBuf[i] = static_cast<uint8_t>(i + 1);
    RSGDIdenty id{};
    RSGDUnitCFG unit{};
    RSGDGasCFG gas{};
    RSensorLog reading{};
    RSGDSensorInform inform{};
    uint8_t option[8];
    const std::string eight = "01 02 03 04 05 06 07 08";
    const std::string ten = eight + " 09 0A";

    struct Case {
        const char* name;
        std::function<uint8_t()> run;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        {"identity", [&] { return link.RequireIdenty(id); }, {"A0 00 62"}},
        {"reset 20", [&] { return link.ResetUnit(20); }, {withChecksum("14 00")}},
        {"unit block", [&] { return link.ReadUnitCFGData(unit); }, {"5F 00 2D", "80 00 82"}},
        {"gas block",
         [&] { return link.ReadGasCFGData(gas); },
         {withChecksum("50 00"), "80 00 82"}},
        {"write unit 8",
         [&] { return link.WriteUnitCFGData(buf, 8); },
         {"5F 00 2D", "90 08 6A", withChecksum("91 00 " + eight)}},
        {"write gas 10",
         [&] { return link.WriteGasCFGData(buf, 10); },
         {withChecksum("50 00"), withChecksum("90 0A"), withChecksum("91 00 " + ten)}},
        {"time",
         [&] { return link.WriteTimeData(0x01020304); },
         {withChecksum("71 00"), withChecksum("04 03 02 01")}},
        {"time 0",
         [&] { return link.WriteTimeData(0); },
         {withChecksum("71 00"), "00 00 00 00 69"}},
        {"logo of 20",
         [&] { return link.WriteLogoData("ABCDEFGHIJKLMNOPQRST"); },
         {withChecksum("72 00"), withChecksum("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50")}},
        {"logo of 3",
         [&] { return link.WriteLogoData("ABC"); },
         {withChecksum("72 00"), withChecksum("41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00")}},
        {"simulation",
         [&] { return link.WriteSimulData(4, 253); },
         {withChecksum("F1 00"), withChecksum("04 FD 00")}},
        {"unit save", [&] { return link.UnitSave(); }, {withChecksum("A1 00")}},
        {"log reset", [&] { return link.LogReset(1); }, {withChecksum("60 01")}},
        {"event log",
         [&] { return link.LoadEvent(0x61, buf, 384); },
         {withChecksum("61 00"), "80 00 82", withChecksum("80 01"), withChecksum("80 02")}},
        {"event log 300",
         [&] { return link.LoadEvent(0x61, buf, 300); },
         {withChecksum("61 00"), "80 00 82", withChecksum("80 01"), withChecksum("80 02")}},
        {"data flash log", [&] { return link.DfLog(2); }, {withChecksum("69 02")}},
        {"battery", [&] { return link.RequireSensor(reading, 2); }, {withChecksum("22 00")}},
        {"sensor information",
         [&] { return link.RequireSensorInform(inform); },
         {withChecksum("2F 00")}},
        {"full calibration",
         [&] { return link.GasCalibration(0x42); },
         {withChecksum("50 00"), withChecksum("42 00")}},
        {"switch on", [&] { return link.AVOn(3); }, {withChecksum("30 03")}},
        {"upgrade start", [&] { return link.UpgradeStart(); }, {withChecksum("10 00")}},
        {"option 1", [&] { return link.OptionExecute(1, option); }, {withChecksum("18 00")}},
        {"option 2", [&] { return link.OptionExecute(2, option); }, {withChecksum("17 00")}},
        {"option other", [&] { return link.OptionExecute(7, option); }, {withChecksum("19 00")}},
        {"kill", [&] { return link.Kill(); }, {"E3 00 A1"}},
        // last: the detector switches off
        {"power down", [&] { return link.ResetUnit(26); }, {withChecksum("1A 00")}},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        det.clearFrames();
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(frames(), c.frames);
    }
}

TEST_F(CommandTest, RepliesLandInTheRecords) {
    sim::Reading r;
    r.reading = 0x1234;
    r.adc = 777;
    r.status = 0x81;
    r.alarm = 0x04;
    det.setReading(2, r);
    open();
    RSensorLog log{};
    EXPECT_EQ(link.RequireSensor(log, 2), 0);
    EXPECT_EQ(log.mReading, 0x1234);
    EXPECT_EQ(log.mAdc, 777);
    EXPECT_EQ(log.mStatus, 0x81);
    EXPECT_EQ(log.mAlarm, 0x04);

    // the block read decodes the detector's order
    std::array<uint8_t, 128> unit = det.unitBlock();
    unit[40] = 0x03, unit[41] = 0xC2, unit[42] = 0x67, unit[43] = 0x00;
    det.setUnitBlock(unit);
    RSGDUnitCFG u{};
    EXPECT_EQ(link.ReadUnitCFGData(u), 0);
    EXPECT_EQ(u.mLifeRemaining, 63072000u);

    // a block write changes the detector's first bytes only
    RCommBuf buf{};
    buf.mBuf[0] = 0x0F;
    for (int i = 1; i < 7; ++i)
        buf.mBuf[i] = 'Z';
    buf.mBuf[7] = 99;
    EXPECT_EQ(link.WriteUnitCFGData(buf, 8), 0);
    const auto after = det.unitBlock();
    EXPECT_EQ(after[0], 0x0F);
    EXPECT_EQ(after[7], 99);
    EXPECT_EQ(after[40], 0x03);
}

TEST_F(CommandTest, ArgumentChecksSendNothing) {
    open();
    RCommBuf buf{};
    buf.mData = 1234;
    EXPECT_EQ(link.ResetUnit(21), 177);
    EXPECT_TRUE(det.frames().empty());

    auto start = Clock::now();
    EXPECT_EQ(link.LoadEvent(99, buf, 384), 177);
    EXPECT_GE(since(start), 1.0);
    EXPECT_TRUE(det.frames().empty());

    EXPECT_EQ(link.LoadEvent(0x61, buf, 0), 0);
    EXPECT_EQ(frames(), std::vector<std::string>{withChecksum("61 00")});
    EXPECT_EQ(buf.mData, 1234);
}

TEST_F(CommandTest, FailedExchangeStopsTheOperation) {
    open();
    det.setFault(0x90, {sim::FaultKind::Refuse, -1, 0, {}});
    RCommBuf buf{};
    EXPECT_EQ(link.WriteGasCFGData(buf, 10), 176);
    EXPECT_EQ(frames(), (std::vector<std::string>{withChecksum("50 00"), withChecksum("90 0A")}));

    det.clearFaults();
    det.setFault(0x80, {sim::FaultKind::Silence, 1, 0, {}});
    RSGDGasCFG gas;
    std::memset(&gas, 0x5A, sizeof gas);
    EXPECT_EQ(link.ReadGasCFGData(gas), 162);
    EXPECT_EQ(gas.mAlarmHigh, 0x5A5A); // untouched on failure
}

TEST_F(CommandTest, UpgradeDataTriesThreeTimesOnASilentDetector) {
    open();
    det.setFault(0x90, {sim::FaultKind::Silence, -1, 0, {}});
    RCommBuf buf{};
    const auto start = Clock::now();
    EXPECT_EQ(link.UpgradeData(5, buf), 162);
    const double s = since(start);
    EXPECT_GE(s, 0.6);
    EXPECT_LT(s, 1.0);
    const auto f = frames();
    EXPECT_EQ(f, std::vector<std::string>(3, withChecksum("90 80")));
}

TEST_F(CommandTest, UpgradeDataRetriesAfterAFailure) {
    open();
    EXPECT_EQ(link.UpgradeStart(), 0);
    det.clearFrames();
    det.setFault(0x91, {sim::FaultKind::BadChecksum, 1, 0, {}});
    RCommBuf buf{};
    for (int i = 0; i < 128; ++i)
        buf.mBuf[i] = uint8_t(i);
    // The detector took the block but its answer was damaged: the retry sends the same
    // block again, which the detector takes as a repeat, not as one out of order.
    EXPECT_EQ(link.UpgradeData(0, buf), 0);
    const auto image = det.firmwareImage();
    ASSERT_GE(image.size(), 128u);
    EXPECT_EQ(image[127], 127);
    const auto f = frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[2], withChecksum("90 80"));
    EXPECT_EQ(f[3].substr(0, 5), "91 00");
}

TEST_F(CommandTest, LongWaitForAReplyLetsTheWindowWork) {
    open();
    int idles = 0;
    link.OnIdle = [&] { ++idles; };
    EXPECT_EQ(link.UpgradeStart(), 0);
    EXPECT_EQ(idles, 0) << "a prompt reply needs no idle call";
    det.setFault(0x11, {sim::FaultKind::Delay, 1, 400, {}});
    const auto start = Clock::now();
    link.UpgradeExecute(); // refused (nothing received), but only after the delay
    EXPECT_GE(since(start), 0.4);
    EXPECT_GE(idles, 3) << "about every 50 ms of the 400 ms wait";
    EXPECT_LE(idles, 10);
}
