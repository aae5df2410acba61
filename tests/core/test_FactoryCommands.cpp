// Log reset, power-down and the span gas change against the virtual detector: the exact
// frames, the session end left out after a power-down, and the result line of a change.
#include "CoreDetectorTest.h"
#include "FactoryCommands.h"
#include "RuleChecksum.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"

#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

class FactoryTest : public CoreDetectorTest {
  protected:
    std::vector<std::string> frames() const { return foldedFrames(det); }
    void setSpan(int16_t span, uint8_t type = 1) {
        auto gas = det.gasBlock();
        gas[20] = static_cast<uint8_t>(static_cast<uint16_t>(span) >> 8);
        gas[21] = static_cast<uint8_t>(span);
        gas[28] = type;
        det.setGasBlock(gas);
    }
    int storedSpan() const {
        const auto gas = det.gasBlock();
        return static_cast<int16_t>(gas[20] << 8 | gas[21]);
    }

    DeviceSession session{link};
};

// An error reply: a short reply whose code is none of EA, EB, 00, E2.
const sim::Fault kErrorReply{sim::FaultKind::Reply, -1, 0, {0x11, 0x48}};

// The span gas write: 91 00, the first 22 bytes of the gas block the detector held with
// bytes 20 and 21 (the span gas, big-endian tenths) replaced, and the checksum.
std::string spanWriteFrame(const std::array<uint8_t, 128>& held, int tenths) {
    std::vector<uint8_t> f(24, 0);
    f[0] = 0x91;
    std::copy(held.begin(), held.begin() + 20, f.begin() + 2);
    f[22] = static_cast<uint8_t>(tenths >> 8);
    f[23] = static_cast<uint8_t>(tenths);
    f.push_back(testsupport::ruleChecksum(f));
    return toHex(f);
}

} // namespace

TEST_F(FactoryTest, LogResetAndPowerDown) {
    struct Case {
        const char* name;
        bool powerDown;
        uint8_t pid;
        uint8_t faultOn; // 0: none
        sim::Fault fault;
        uint8_t status;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases{
        {"log reset", false, 1, 0, {}, 0, {"E2 95", "A0 00 62", "60 01 23", "E3 00 A1"}},
        {"log reset, foreign product", false, 2, 0, {}, 146, {"E2 95", "A0 00 62"}},
        {"log reset refused",
         false,
         1,
         0x60,
         {sim::FaultKind::Refuse, -1, 0, {}},
         176,
         {"E2 95", "A0 00 62", "60 01 23", "E3 00 A1"}},
        // The detector switching off is not sent the session end.
        {"power down", true, 1, 0, {}, 0, {"E2 95", "A0 00 62", "1A 00 E8"}},
        {"power down, error reply",
         true,
         1,
         0x1A,
         kErrorReply,
         193,
         {"E2 95", "A0 00 62", "1A 00 E8", "E3 00 A1"}},
        {"power down, identity with a wrong code",
         true,
         1,
         0xA0,
         {sim::FaultKind::WrongCode, -1, 0, {}},
         193,
         {"E2 95", "A0 00 62", "E3 00 A1"}},
        {"power down refused",
         true,
         1,
         0x1A,
         {sim::FaultKind::Refuse, -1, 0, {}},
         176,
         {"E2 95", "A0 00 62", "1A 00 E8", "E3 00 A1"}},
        {"power down, foreign product", true, 2, 0, {}, 146, {"E2 95", "A0 00 62"}},
        // A detector that falls silent: no reply, so no session end either.
        {"log reset, no answer",
         false,
         1,
         0x60,
         {sim::FaultKind::Silence, -1, 0, {}},
         162,
         {"E2 95", "A0 00 62", "60 01 23"}},
        {"power down, no answer",
         true,
         1,
         0x1A,
         {sim::FaultKind::Silence, -1, 0, {}},
         162,
         {"E2 95", "A0 00 62", "1A 00 E8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Identity id = det.identity();
        id.pid = c.pid;
        det.setIdentity(id);
        det.clearFaults();
        if (c.faultOn != 0) det.setFault(c.faultOn, c.fault);
        det.setPowerDownMs(0);
        det.clearFrames();
        const uint8_t status = c.powerDown ? RunPowerDown(session) : RunLogReset(session);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(frames(), c.frames);
    }
}

TEST_F(FactoryTest, LogResetClearsTheDetectorsLogs) {
    ASSERT_NE(det.eventLog()[0], 0);
    EXPECT_EQ(RunLogReset(session), 0);
    const auto log = det.eventLog();
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FactoryTest, ReadForCalibrationReplacesTheConfigurationOnlyOnSuccess) {
    setSpan(333, 3);
    RSGDCFG cfg{};
    DefaultSGDCFG(cfg);
    EXPECT_EQ(ReadConfigForCalibration(session, cfg), 0);
    EXPECT_EQ(cfg.mGas.mSensorType, 3);
    EXPECT_EQ(cfg.mGas.mSpanGas, 333);
    EXPECT_EQ(SensorTypeIndex(cfg.mGas.mSensorType), -1);
    det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
    RSGDCFG other{};
    DefaultSGDCFG(other);
    const RSGDCFG before = other;
    EXPECT_EQ(ReadConfigForCalibration(session, other), 162);
    EXPECT_EQ(0, std::memcmp(&other, &before, sizeof other));
}

TEST_F(FactoryTest, SpanGasChange) {
    struct Case {
        const char* name;
        int16_t before;
        uint8_t type;
        double value;
        bool detectorKeepsOld; // the write is acknowledged but not stored
        int stored;
        QString line;
    };
    const Case cases[] = {
        {"H2S", 180, 1, 25.5, false, 255, "[H2S] 18.0 => 25.5"},
        {"rounded", 180, 1, 12.34, false, 123, "[H2S] 18.0 => 12.3"},
        {"no row", 180, 3, 25.5, false, 255, "[???] 18.0 => 25.5"},
        {"read back", 180, 2, 25.5, true, 180, "[CO] 18.0 => 18.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSpan(c.before, c.type);
        // Alarms and intervals the write must carry over unchanged: 15.0 and 5.0, 180 days,
        // 30 days.
        auto held = det.gasBlock();
        const uint8_t settings[10] = {0x00, 0x96, 0x00, 0x32, 0x00, 0xED, 0x4E, 0x00, 0x00, 0x1E};
        std::copy(std::begin(settings), std::end(settings), held.begin());
        det.setGasBlock(held);
        det.clearFaults();
        if (c.detectorKeepsOld) det.setFault(0x91, {sim::FaultKind::Reply, 1, 0, {0xEA, 0xB5}});
        det.clearFrames();
        std::vector<float> pauses;
        const SpanGasChange r = ChangeSpanGas(link, c.value, [&](float s) { pauses.push_back(s); });
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(storedSpan(), c.stored);
        EXPECT_EQ(pauses, std::vector<float>{1.0f});
        const auto f = frames();
        EXPECT_EQ(
            f, (std::vector<std::string>{"E2 95", "50 00 32", "80 00 82", "50 00 32", "90 16 88",
                                         spanWriteFrame(held, int(std::lround(c.value * 10))),
                                         "E3 00 A1", "E2 95", "50 00 32", "80 00 82", "E3 00 A1"}));
    }
}

TEST_F(FactoryTest, SpanGasChangeFailures) {
    struct Case {
        const char* name;
        uint8_t faultOn;
        sim::FaultKind kind;
        uint8_t status;
        std::vector<std::string> frames;
    };
    setSpan(180);
    const Case cases[] = {
        {"write refused",
         0x91,
         sim::FaultKind::Refuse,
         176,
         {"E2 95", "50 00 32", "80 00 82", "50 00 32", "90 16 88", "", "E3 00 A1"}},
        {"select refused", 0x50, sim::FaultKind::Refuse, 176, {"E2 95", "50 00 32", "E3 00 A1"}},
        // A silent detector: the select goes unanswered, so no session end either.
        {"no answer", 0x50, sim::FaultKind::Silence, 162, {"E2 95", "50 00 32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        det.clearFaults();
        det.setFault(c.faultOn, {c.kind, -1, 0, {}});
        const auto held = det.gasBlock();
        det.clearFrames();
        const SpanGasChange r = ChangeSpanGas(link, 25.5, [](float) {});
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.line, "T486");
        EXPECT_EQ(storedSpan(), 180) << "nothing stored";
        std::vector<std::string> want = c.frames;
        for (std::string& f : want)
            if (f.empty()) f = spanWriteFrame(held, 255);
        // Repeated frames of retries folded: the link's own pace, not the workflow's.
        auto got = frames();
        got.erase(std::unique(got.begin(), got.end()), got.end());
        EXPECT_EQ(got, want);
    }
    // The write lands but the read-back does not: the detector holds the new value while
    // the result says the change failed.
    det.clearFaults();
    const SpanGasChange r = ChangeSpanGas(link, 25.5, [&](float) {
        det.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
    });
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.line, "T486");
    EXPECT_EQ(storedSpan(), 255);
}

TEST_F(FactoryTest, SpanGasChangeWithAPortThatCannotBeOpenedShowsTheFailureLine) {
    // The cradle's device is gone: the change ends in its result line, not an exception.
    ResetUSBPorts();
    AddExtraPort(testsupport::freshTempDir() + QStringLiteral("/ttyUSB0"));
    const SpanGasChange r = ChangeSpanGas(link, 25.5, [](float) {});
    EXPECT_EQ(r.status, stPortError);
    EXPECT_EQ(r.line, "T486");
}

TEST_F(FactoryTest, SpanGasChangeRefusesValuesOutsideItsLimits) {
    // 5000.0 would be stored as C3 50 (-1553.6); nothing may reach the detector.
    setSpan(180);
    for (double value : {5000.0, 100.1, -0.1}) {
        SCOPED_TRACE(value);
        det.clearFrames();
        const SpanGasChange r = ChangeSpanGas(link, value, [](float) {});
        EXPECT_EQ(r.status, 197);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.line, QStringLiteral("T525 %1: T564 0 - 100").arg(value, 0, 'f', 1));
        EXPECT_TRUE(det.frames().empty());
        EXPECT_EQ(storedSpan(), 180);
    }
}
