// Every device command as the detector receives it, and the commands' argument checks.
#include "LinkFixture.h"

#include <chrono>
#include <functional>

using Clock = std::chrono::steady_clock;
using testsupport::hex;

namespace {
// Seconds elapsed since t on the steady clock, as a fraction, so the timing tests can compare
// against bounds such as 0.6 or 1.0.
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}
} // namespace

using CommandTest = LinkFixture;

// Runs each command once against the virtual detector and compares the frames it received, in
// order, with the expected hex strings; an entry with several strings means one call sends several
// frames.
TEST_F(CommandTest, FramesOfEveryCommand) {
    RCommBuf buf{};
    // Filling the buffer with 1, 2, 3 and so on makes each payload byte show its index in the
    // expected frames: a write of 8 carries 01 through 08.
    for (int i = 0; i < 128; ++i)
        buf.mBuf[i] = static_cast<uint8_t>(i + 1);
    RSGDIdenty id{};
    RSGDUnitCFG unit{};
    RSGDGasCFG gas{};
    RSensorLog reading{};
    RSGDSensorInform inform{};
    // Passed to OptionExecute without values; the expected option frames carry none of its bytes.
    uint8_t option[8];

    // Every frame is written out as the detector must receive it, checksum included.
    struct Case {
        const char* name;
        std::function<uint8_t()> run;
        std::vector<std::string> frames;
    };
    // The writes follow one pattern: the block's select frame, a 0x90 frame carrying the length
    // (08 or 0A), then a 0x91 frame with a 00 byte and that many buffer bytes.
    // WriteTimeData(0x01020304) sends 04 03 02 01, lowest byte first; the logo is cut or
    // zero-padded to 16 bytes; LoadEvent requests three blocks (00, 01, 02) for 300 just as for
    // 384, so a partial block is still asked for whole.
    const std::vector<Case> cases = {
        {"identity", [&] { return link.RequireIdenty(id); }, {"A0 00 62"}},
        {"reset 20", [&] { return link.ResetUnit(20); }, {"14 00 F6"}},
        {"unit block", [&] { return link.ReadUnitCFGData(unit); }, {"5F 00 2D", "80 00 82"}},
        {"gas block", [&] { return link.ReadGasCFGData(gas); }, {"50 00 32", "80 00 82"}},
        {"write unit 8",
         [&] { return link.WriteUnitCFGData(buf, 8); },
         {"5F 00 2D", "90 08 6A", "91 00 01 02 03 04 05 06 07 08 0F"}},
        {"write gas 10",
         [&] { return link.WriteGasCFGData(buf, 10); },
         {"50 00 32", "90 0A 6C", "91 00 01 02 03 04 05 06 07 08 09 0A BD"}},
        {"time", [&] { return link.WriteTimeData(0x01020304); }, {"71 00 13", "04 03 02 01 49"}},
        {"time 0", [&] { return link.WriteTimeData(0); }, {"71 00 13", "00 00 00 00 69"}},
        {"logo of 20",
         [&] { return link.WriteLogoData("ABCDEFGHIJKLMNOPQRST"); },
         {"72 00 10", "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 E9"}},
        {"logo of 3",
         [&] { return link.WriteLogoData("ABC"); },
         {"72 00 10", "41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00 6B"}},
        {"simulation", [&] { return link.WriteSimulData(4, 253); }, {"F1 00 93", "04 FD 00 56"}},
        {"unit save", [&] { return link.UnitSave(); }, {"A1 00 63"}},
        {"log reset", [&] { return link.LogReset(1); }, {"60 01 23"}},
        {"event log",
         [&] { return link.LoadEvent(0x61, buf, 384); },
         {"61 00 23", "80 00 82", "80 01 83", "80 02 84"}},
        {"event log 300",
         [&] { return link.LoadEvent(0x61, buf, 300); },
         {"61 00 23", "80 00 82", "80 01 83", "80 02 84"}},
        {"data flash log", [&] { return link.DfLog(2); }, {"69 02 1D"}},
        {"battery", [&] { return link.RequireSensor(reading, 2); }, {"22 00 E0"}},
        {"sensor information", [&] { return link.RequireSensorInform(inform); }, {"2F 00 DD"}},
        {"full calibration", [&] { return link.GasCalibration(0x42); }, {"50 00 32", "42 00 40"}},
        {"switch on", [&] { return link.AVOn(3); }, {"30 03 D5"}},
        {"upgrade start", [&] { return link.UpgradeStart(); }, {"10 00 F2"}},
        {"option 1", [&] { return link.OptionExecute(1, option); }, {"18 00 EA"}},
        {"option 2", [&] { return link.OptionExecute(2, option); }, {"17 00 F5"}},
        {"option other", [&] { return link.OptionExecute(7, option); }, {"19 00 EB"}},
        {"kill", [&] { return link.Kill(); }, {"E3 00 A1"}},
        // last: the detector switches off
        {"power down", [&] { return link.ResetUnit(26); }, {"1A 00 E8"}},
    };
    // The link is opened once for all cases, so every command below runs in the same session.
    open();
    for (const Case& c : cases) {
        // Any failure inside the loop is reported with the case's name.
        SCOPED_TRACE(c.name);
        // Clearing before each run means frames() holds only what this one call sent.
        det.clearFrames();
        // Every command must also return 0, not only send the right frames.
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(frames(), c.frames);
    }
}

// Sets the detector's replies, then checks that the link decodes them into the record fields and
// that a short write reaches only the start of the detector's block.
TEST_F(CommandTest, RepliesLandInTheRecords) {
    sim::Reading r;
    r.reading = 0x1234;
    r.adc = 777;
    r.status = 0x81;
    r.alarm = 0x04;
    // Stored under 2, the same number RequireSensor asks for below.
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
    // Bytes 40 to 43 hold mLifeRemaining, most significant first: 0x03C26700 is 63072000.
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
    // Only offsets 0 to 7 may change; byte 40, set above, must survive, which shows the write
    // covers just the given length.
    EXPECT_EQ(link.WriteUnitCFGData(buf, 8), 0);
    const auto after = det.unitBlock();
    EXPECT_EQ(after[0], 0x0F);
    EXPECT_EQ(after[7], 99);
    EXPECT_EQ(after[40], 0x03);
}

// The detector's memory written out byte for byte, as a detector stores it, read through the
// link: each field must come out with the value the bytes stand for.
TEST_F(CommandTest, ConfigurationBlocksFromLiteralDetectorMemory) {
    // Multi-byte fields are big-endian: bytes 16 and 17, 0C 08, give mBattLimit 3080, and bytes 44
    // to 47, 00 00 01 2C, give mAlarmTime 300. The last byte is the block's stored mCrc, read as
    // it stands.
    const std::string unitBytes = "05 41 42 2D 31 32 33 18 00 00 00 00 00 00 00 00 "
                                  "0C 08 0B 2D 40 4B 53 30 30 30 31 32 33 34 35 07 "
                                  "00 00 00 00 00 00 00 00 03 C2 67 00 00 00 01 2C "
                                  "00 98 96 80 00 01 51 80 00 03 00 2A 01 00 12 34 "
                                  "17 04 09 4B 45 53 54 52 41 00 00 00 00 00 00 00 "
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A";
    // Signed fields keep their sign: FF 9C at bytes 22 and 23 reads as mSensorBase -100, while
    // bytes 4 to 7, 01 E1 33 80, give mCalInterval 31536000.
    const std::string gasBytes = "00 96 00 64 01 E1 33 80 00 1E 00 00 00 00 00 00 "
                                 "00 00 00 00 00 FA FF 9C 03 E8 00 0F 01 64 64 64 "
                                 "64 64 64 64 64 64 64 64 64 00 00 00 00 00 00 00 "
                                 "00 00 00 00 00 03 00 00 00 00 00 00 03 33 15 64 "
                                 "07 1E 1E 8F 00 4C 4B 40 00 00 00 01 00 4D 95 C0 "
                                 "00 4C 4B 41 FF FF FF FF 02 00 00 02 FF 00 00 00 "
                                 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 A5";
    std::array<uint8_t, 128> unitBlock{}, gasBlock{};
    const auto ub = hex(unitBytes), gb = hex(gasBytes);
    // A miscounted literal stops the test here, before a short block is copied and its rest left
    // zero.
    ASSERT_EQ(ub.size(), 128u);
    ASSERT_EQ(gb.size(), 128u);
    std::copy(ub.begin(), ub.end(), unitBlock.begin());
    std::copy(gb.begin(), gb.end(), gasBlock.begin());
    // Both blocks are in the detector before open(), so the reads below see them.
    det.setUnitBlock(unitBlock);
    det.setGasBlock(gasBlock);
    open();

    RSGDUnitCFG u{};
    ASSERT_EQ(link.ReadUnitCFGData(u), 0);
    EXPECT_EQ(u.mUnitFlags, 0x05);
    // Text fields are fixed-width byte arrays without a terminator, so they are compared over
    // their exact length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.mUserID), 6), "AB-123");
    EXPECT_EQ(u.mSelfTestInterval, 24);
    EXPECT_EQ(u.mBattLimit, 3080);
    EXPECT_EQ(u.mBattLimitCritical, 2861);
    EXPECT_EQ(u.mUnitFactoryFlags, 0x40);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.mSerialAscii), 10), "KS00012345");
    EXPECT_EQ(u.mHwVersion, 7);
    EXPECT_EQ(u.mLifeRemaining, 63072000u);
    EXPECT_EQ(u.mAlarmTime, 300u);
    EXPECT_EQ(u.mTestTime, 10000000u);
    EXPECT_EQ(u.mTotalAlarmTime, 86400u);
    EXPECT_EQ(u.mAlarmCount, 3);
    EXPECT_EQ(u.mTestCount, 42);
    EXPECT_EQ(u.mTotalAlarmCount, 256);
    EXPECT_EQ(u.mTotalTestCount, 0x1234);
    EXPECT_EQ(u.mFwVersion, 23);
    EXPECT_EQ(u.mNextEventLog, 4);
    EXPECT_EQ(u.mNextStausLog, 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(u.mLogo), 6), "KESTRA");
    EXPECT_EQ(u.mCrc, 0x5A);

    RSGDGasCFG g{};
    ASSERT_EQ(link.ReadGasCFGData(g), 0);
    EXPECT_EQ(g.mAlarmHigh, 150);
    EXPECT_EQ(g.mAlarmLow, 100);
    EXPECT_EQ(g.mCalInterval, 31536000u);
    EXPECT_EQ(g.mBumpInterval, 30);
    EXPECT_EQ(g.mSpanGas, 250);
    EXPECT_EQ(g.mSensorBase, -100);
    EXPECT_EQ(g.mSensorMax, 1000);
    EXPECT_EQ(g.mDeadZone, 15);
    EXPECT_EQ(g.mSensorType, 1);
    EXPECT_EQ(g.mTempCompSpan[11], 100);
    EXPECT_EQ(g.mActivationX10, 3);
    EXPECT_EQ(g.mZero, 819);
    EXPECT_EQ(g.mSpan, 5476);
    EXPECT_EQ(g.mMinSpan, 1822);
    EXPECT_EQ(g.mMaxSpan, 7823);
    EXPECT_EQ(g.mLastCal, 5000000u);
    EXPECT_EQ(g.mDummyUL1, 1u);
    EXPECT_EQ(g.mLastBump, 5084608u);
    EXPECT_EQ(g.mLastTestPassTime, 5000001u);
    EXPECT_EQ(g.mLastTestFailTime, 0xFFFFFFFFu);
    EXPECT_EQ(g.mLastTestPassAdc, 512);
    EXPECT_EQ(g.mLastTestFailAdc, 2);
    EXPECT_EQ(g.mTau, 255);
    EXPECT_EQ(g.mCrc, 0xA5);

    // Written back unchanged, the detector holds the same bytes again.
    RCommBuf out{};
    // Encoding the decoded record and writing all 128 bytes must reproduce the literal exactly,
    // the stored check byte and unused zeros included, so a field decoded or encoded at the wrong
    // offset or width shows up here.
    EncodeUnitCFG(u, out);
    ASSERT_EQ(link.WriteUnitCFGData(out, 128), 0);
    const auto unitAfter = det.unitBlock();
    EXPECT_EQ(testsupport::toHex({unitAfter.begin(), unitAfter.end()}), unitBytes);
    // out is reused; the gas block can match its literal only if EncodeGasCFG fills all of it,
    // leaving nothing of the unit encoding.
    EncodeGasCFG(g, out);
    ASSERT_EQ(link.WriteGasCFGData(out, 128), 0);
    const auto gasAfter = det.gasBlock();
    EXPECT_EQ(testsupport::toHex({gasAfter.begin(), gasAfter.end()}), gasBytes);
}

// ResetUnit(21) and LoadEvent with type 99 are refused with 177 before anything is sent, unlike
// the values 20 and 26 and type 0x61 accepted in the frame test.
TEST_F(CommandTest, ArgumentChecksSendNothing) {
    open();
    RCommBuf buf{};
    buf.mData = 1234;
    EXPECT_EQ(link.ResetUnit(21), 177);
    EXPECT_TRUE(det.frames().empty());

    auto start = Clock::now();
    EXPECT_EQ(link.LoadEvent(99, buf, 384), 177);
    // Even this refusal takes at least a second, though no frame goes out.
    EXPECT_GE(since(start), 1.0);
    EXPECT_TRUE(det.frames().empty());

    // A length of 0 is accepted: only the command frame goes out, no block is requested, and mData
    // keeps the 1234 placed in it.
    EXPECT_EQ(link.LoadEvent(0x61, buf, 0), 0);
    EXPECT_EQ(frames(), std::vector<std::string>{withChecksum("61 00")});
    EXPECT_EQ(buf.mData, 1234);
}

// A fault on one exchange ends the command there: nothing after the failed frame is sent, and a
// failed read leaves its target record untouched.
TEST_F(CommandTest, FailedExchangeStopsTheOperation) {
    open();
    // Refusing the 0x90 length frame makes the write return 176, and the 0x91 data frame never
    // follows.
    det.setFault(0x90, {sim::FaultKind::Refuse, -1, 0, {}});
    RCommBuf buf{};
    EXPECT_EQ(link.WriteGasCFGData(buf, 10), 176);
    EXPECT_EQ(frames(), (std::vector<std::string>{withChecksum("50 00"), withChecksum("90 0A")}));

    det.clearFaults();
    // A single unanswered block request is enough to fail the read with 162.
    det.setFault(0x80, {sim::FaultKind::Silence, 1, 0, {}});
    RSGDGasCFG gas;
    // Filling the record with 0x5A beforehand shows whether the failed read wrote any field.
    std::memset(&gas, 0x5A, sizeof gas);
    EXPECT_EQ(link.ReadGasCFGData(gas), 162);
    EXPECT_EQ(gas.mAlarmHigh, 0x5A5A); // untouched on failure
}

// Every 0x90 frame goes unanswered; UpgradeData gives up after three identical tries with 162,
// taking from 0.6 s to under 1 s in all.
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
    // Each try stops at its unanswered 0x90 frame, so no 0x91 data frame is ever sent.
    EXPECT_EQ(f, std::vector<std::string>(3, withChecksum("90 80")));
}

TEST_F(CommandTest, UpgradeDataRetriesAfterAFailure) {
    open();
    EXPECT_EQ(link.UpgradeStart(), 0);
    det.clearFrames();
    // One damaged answer to the 0x91 data frame: the first try's two frames are followed by the
    // same 0x90 and 0x91 pair again, four frames in all, and UpgradeData still returns 0.
    det.setFault(0x91, {sim::FaultKind::BadChecksum, 1, 0, {}});
    RCommBuf buf{};
    for (int i = 0; i < 128; ++i)
        buf.mBuf[i] = uint8_t(i);
    // The detector took the block but its answer was damaged: the retry sends the same
    // block again, which the detector takes as a repeat, not as one out of order.
    EXPECT_EQ(link.UpgradeData(0, buf), 0);
    const auto image = det.firmwareImage();
    ASSERT_GE(image.size(), 128u);
    // The last byte of the 128-byte block reached the image, so the block was stored whole.
    EXPECT_EQ(image[127], 127);
    const auto f = frames();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[2], withChecksum("90 80"));
    EXPECT_EQ(f[3].substr(0, 5), "91 00");
}

// OnIdle runs only while the link waits long for an answer: never for a prompt reply, and between
// 3 and 10 times during the 400 ms delay on the 0x11 exchange.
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
