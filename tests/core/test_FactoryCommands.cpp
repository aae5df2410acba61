// Log reset, power-down and the span gas change against the virtual detector: the exact
// frames, the session end left out after a power-down, and the result line of a change.
#include "DetectorPort.h"
#include "FactoryCommands.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"

#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

class FactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
    }
    void TearDown() override { link.ComClose(); }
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

    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    TComSGD link;
    DeviceSession session{link};
};

// An error reply: a short reply whose code is none of EA, EB, 00, E2.
const sim::Fault kErrorReply{sim::FaultKind::Reply, -1, 0, {0x11, 0x48}};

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
        ASSERT_EQ(f.size(), 11u);
        EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6),
                  (std::vector<std::string>{"E2 95", "50 00 32", "80 00 82", "50 00 32", "90 16 88",
                                            f[5]}));
        EXPECT_EQ(f[5].substr(0, 5), "91 00");
        EXPECT_EQ(f[5].size(), 25u * 3 - 1);
        EXPECT_EQ(
            std::vector<std::string>(f.begin() + 6, f.end()),
            (std::vector<std::string>{"E3 00 A1", "E2 95", "50 00 32", "80 00 82", "E3 00 A1"}));
    }
}

TEST_F(FactoryTest, SpanGasChangeFailures) {
    struct Case {
        const char* name;
        uint8_t faultOn;
        int stored; // a failed read-back after a good write leaves the new value
    };
    setSpan(180);
    for (const Case& c : {Case{"write refused", 0x91, 180}, Case{"no answer", 0x50, 180}}) {
        SCOPED_TRACE(c.name);
        det.clearFaults();
        det.setFault(c.faultOn, {sim::FaultKind::Refuse, -1, 0, {}});
        const SpanGasChange r = ChangeSpanGas(link, 25.5, [](float) {});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.line, "T486");
        EXPECT_EQ(storedSpan(), c.stored);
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
