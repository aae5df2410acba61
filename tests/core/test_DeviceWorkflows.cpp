// Read and write of the configuration against the virtual detector, and what the
// configuration display shows.
#include "DetectorPort.h"
#include "DeviceWorkflows.h"
#include "FleetStore.h"
#include "RuleChecksum.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"
#include "WriteVerify.h"

#include <QDir>
#include <cstring>
#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

// Parses the hex payload, appends testsupport::ruleChecksum of those bytes and returns the result
// as hex, so an expected frame that carries a checksum can be written as its payload alone.
std::string checked(const std::string& hexBytes) {
    auto b = testsupport::hex(hexBytes);
    b.push_back(testsupport::ruleChecksum(b));
    return toHex(b);
}

class SessionTest : public ::testing::Test {
  protected:
    // LastComPort is reset because it is the port argument for every OpenUSB in action, so each
    // test opens from the same starting value rather than one an earlier test left.
    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
    }
    // Closing the link after every test, pass or fail, keeps the port from staying held into the
    // next test.
    void TearDown() override { link.ComClose(); }
    // What the detector received after the handshake, with repeated handshakes folded.
    std::vector<std::string> frames() const { return foldedFrames(det); }
    // Runs body only when OpenUSB returns 0. CloseUSB always gets the final status, and the caller
    // sees either the open failure or the body's status.
    uint8_t action(const std::function<uint8_t()>& body) {
        uint8_t status = link.OpenUSB(LastComPort, 5.0f);
        if (status == 0) status = body();
        link.CloseUSB(status);
        return status;
    }

    // Members initialise in declaration order: detector must come before det, which refers into
    // it, and link before session, which is built on it.
    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    TComSGD link;
    DeviceSession session{link};
};

} // namespace

// One read gives the exact frame sequence, one identity callback and FCurLife taken from the
// detector's life. Re-encoding the read unit settings must reproduce the detector's stored unit
// block.
TEST_F(SessionTest, ReadDeviceFramesInOrder) {
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    int badges = 0;
    session.OnIdentity = [&](const RSGDIdenty&) { ++badges; };
    EXPECT_EQ(action([&] { return session.ReadConfig(cfg); }), 0);
    EXPECT_EQ(frames(), (std::vector<std::string>{"E2 95", "A0 00 62", "5F 00 2D", "80 00 82",
                                                  checked("50 00"), "80 00 82", "E3 00 A1"}));
    EXPECT_EQ(badges, 1);
    EXPECT_EQ(session.FCurLife, det.identity().life);
    RCommBuf unit{};
    EncodeUnitCFG(cfg.mUnit, unit);
    const auto block = det.unitBlock();
    // Only the first 128 bytes of the encoded buffer are compared with the detector's unit block.
    EXPECT_EQ(0, std::memcmp(unit.mBuf, block.data(), 128));
}

TEST_F(SessionTest, GasBlockFailingThreeTimesLeavesTheConfiguration) {
    RSGDCFG cfg;
    // Filling the whole struct with 0x33 means any byte a failed read wrote would show in the
    // memcmp below.
    std::memset(&cfg, 0x33, sizeof cfg);
    const RSGDCFG before = cfg;
    // The detector stays silent to the gas block selection. The fault's count of 3 matches the
    // three tries counted below, so every try fails and the read ends with status 162.
    det.setFault(0x50, {sim::FaultKind::Silence, 3, 0, {}});
    EXPECT_EQ(action([&] { return session.ReadConfig(cfg); }), 162);
    EXPECT_EQ(0, std::memcmp(&cfg, &before, sizeof cfg));
    int selects = 0;
    // rfind with position 0 only matches at the start, so this counts frames that begin with the
    // gas select.
    for (const auto& f : frames())
        selects += f.rfind("50 00", 0) == 0;
    EXPECT_EQ(selects, 3);
}

TEST_F(SessionTest, ForeignProductReadsNothingMore) {
    sim::Identity id = det.identity();
    // A product ID of 2 ends the read right after the identity reply with status 146. The badge
    // callback still runs once.
    id.pid = 2;
    det.setIdentity(id);
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    int badges = 0;
    session.OnIdentity = [&](const RSGDIdenty&) { ++badges; };
    EXPECT_EQ(action([&] { return session.ReadConfig(cfg); }), 146);
    EXPECT_EQ(frames(), (std::vector<std::string>{"E2 95", "A0 00 62"})); // 146: no session end
    EXPECT_EQ(badges, 1); // the badge shows any device that answers
}

TEST_F(SessionTest, FailedIdentityClearsTheBadgeAndKeepsTheCounter) {
    // Preset so the test can show that a failed identity check leaves FCurLife unchanged while the
    // badge is cleared once.
    session.FCurLife = 42;
    int cleared = 0;
    session.OnBadgeClear = [&] { ++cleared; };
    // The detector never answers the identity request, so CheckIdentity returns 162.
    det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    RSGDIdenty id{};
    EXPECT_EQ(action([&] { return session.CheckIdentity(1, id); }), 162);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(session.FCurLife, 42u);
}

TEST_F(SessionTest, WriteDeviceSendsTheSettingsBytes) {
    struct Case {
        const char* name;
        UserSettings s;
        std::string unit8; // first 8 bytes of the unit block as sent
        std::string gas10; // first 10 bytes of the gas block as sent
    };
    // The comma operator sets several fields in one statement. The expected byte strings in the
    // cases depend on how BuildConfigFrom converts these values.
    auto settings = [](double hi, double lo, double cal, double bump, double test, const char* id,
                       int disp, bool hide, bool manual) {
        UserSettings s;
        s.highAlarm = hi, s.lowAlarm = lo, s.calDays = cal, s.bumpDays = bump, s.testHours = test;
        s.userId = QString::fromLatin1(id), s.dispEntry = disp, s.hideBumpLed = hide,
        s.manualSelfTest = manual;
        return s;
    };
    // The cases cover equal alarms, a case with every ID character blank, fractional day and hour
    // values, and an ID that mixes lower case and punctuation with letters and digits, along with
    // each display entry and both check boxes.
    const Case cases[] = {
        {"equal alarms, entry 1 and both boxes",
         settings(10.0, 10.0, 0, 0, 20, "AB", 1, true, true), "0F 41 42 20 20 20 20 14",
         "00 64 00 64 00 00 00 00 00 00"},
        {"entry 2, no box, empty ID, a year",
         settings(25.0, 0.5, 365, 30, 168, "", 2, false, false), "00 20 20 20 20 20 20 A8",
         "00 FA 00 05 01 E1 33 80 00 1E"},
        {"entry 0, odd characters", settings(12.3, 4.5, 1.9, 2.9, 8.9, "a#-9Z_X", 0, false, true),
         "09 20 20 2D 39 5A 20 08", "00 7B 00 2D 00 01 51 80 00 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the recorded frames keeps earlier cases out of this case's frame list.
        det.clearFrames();
        const RSGDCFG cfg = BuildConfigFrom(c.s);
        // A failure here means the case would test rejected input, not the write. The first case
        // shows that equal high and low alarms pass.
        ASSERT_TRUE(AlarmsValid(cfg));
        EXPECT_EQ(action([&] { return session.WriteConfig(cfg); }), 0);
        // A plain write sends the unit block and then the gas block, and each checked frame
        // carries its checksum. No page reads follow the write.
        EXPECT_EQ(frames(), (std::vector<std::string>{"E2 95", "A0 00 62", "5F 00 2D", "90 08 6A",
                                                      checked("91 00 " + c.unit8), checked("50 00"),
                                                      checked("90 0A"), checked("91 00 " + c.gas10),
                                                      "E3 00 A1"}));
    }
}

TEST_F(SessionTest, WriteTriesEachBlockThreeTimesAndStopsAtTheUnitBlock) {
    // The detector answers every unit-block write with a bad checksum.
    det.setFault(0x91, {sim::FaultKind::BadChecksum, -1, 0, {}});
    UserSettings s;
    // Default settings are used. After three failed tries the write returns 178.
    EXPECT_EQ(action([&] { return session.WriteConfig(BuildConfigFrom(s)); }), 178);
    int unitWrites = 0, gasSelects = 0;
    for (const auto& f : frames()) {
        unitWrites += f.rfind("91 00", 0) == 0;
        gasSelects += f.rfind("50 00", 0) == 0;
    }
    EXPECT_EQ(unitWrites, 3);
    // No gas select at all shows that the write stops at the first block that fails and never
    // reaches the gas block.
    EXPECT_EQ(gasSelects, 0);
}

// AlarmsValid refuses a high alarm just below the low alarm and accepts one equal to it.
TEST(AlarmCheck, HighBelowLowIsRefused) {
    UserSettings s;
    s.highAlarm = 9.9;
    s.lowAlarm = 10.0;
    EXPECT_FALSE(AlarmsValid(BuildConfigFrom(s)));
    s.highAlarm = 10.0;
    EXPECT_TRUE(AlarmsValid(BuildConfigFrom(s)));
}

TEST(ConfigView, DisplayCases) {
    // A fixed clock keeps the formatted stamps stable. Language texts 1 and 2 are the words used
    // in the life string.
    const QDateTime now(QDate(2024, 3, 10), QTime(12, 0, 0));
    SetLangText(1, QStringLiteral("Months"));
    SetLangText(2, QStringLiteral("Days"));
    DateFormatIndex = 0;
    RSGDCFG base;
    DefaultSGDCFG(base);

    // display mode bits
    const std::pair<uint8_t, int> modes[] = {{0x00, 2}, {0x05, 1}, {0x01, 0}, {0x03, 0}, {0x04, 2}};
    for (auto [flags, entry] : modes) {
        RSGDCFG c = base;
        c.mUnit.mUnitFlags = flags;
        const ConfigView v = MakeConfigView(c, 0, now);
        EXPECT_EQ(v.dispEntry, entry) << int(flags);
        EXPECT_EQ(v.hideBumpLed, bool(flags & 2));
    }

    // user ID, serial, life, versions
    RSGDCFG c = base;
    // The '#' shows as a space, and the trailing NULs are dropped from the displayed ID.
    std::memcpy(c.mUnit.mUserID, "AB#C\0\0", 6);
    std::memcpy(c.mUnit.mSerialAscii, "0123456789", 10);
    c.mUnit.mLifeRemaining = 2800000;
    c.mUnit.mFwVersion = 23;
    c.mUnit.mHwVersion = 5;
    ConfigView v = MakeConfigView(c, 0, now);
    EXPECT_EQ(v.userId, QStringLiteral("AB C"));
    EXPECT_EQ(v.serial, QStringLiteral("0123456789"));
    EXPECT_EQ(v.life, QStringLiteral("1 Months 2 Days"));
    // Firmware 23 shows as 2.3, and hardware 5 is zero-padded to three digits inside a fixed-width
    // string.
    EXPECT_EQ(v.version, QStringLiteral("  FW = 2.3,    HW = 005"));
    c.mUnit.mLifeRemaining = 1000000;
    EXPECT_EQ(MakeConfigView(c, 0, now).life, QStringLiteral("0 Months 12 Days"));
    std::memcpy(c.mUnit.mUserID, "      ", 6);
    // An ID that is all spaces shows as an empty string, not as blanks.
    EXPECT_EQ(MakeConfigView(c, 0, now).userId, QString());

    // alarms and intervals
    c = base;
    // A stored 150 shows as 15.0, so the view divides the stored alarm by ten.
    c.mGas.mAlarmHigh = 150;
    c.mGas.mCalInterval = 86400 * 5 / 2; // 2.5 days: halves go to the even neighbour
    v = MakeConfigView(c, 0, now);
    EXPECT_DOUBLE_EQ(v.highAlarm, 15.0);
    EXPECT_EQ(v.calDays, 2);
    EXPECT_EQ(v.gasType, QStringLiteral("H2S"));
    EXPECT_FLOAT_EQ(v.alarmMax, 100.0f);
    // A sensor type with no table row gives an empty gas name and sensorRow -1.
    c.mGas.mSensorType = 3; // no row: no name
    EXPECT_EQ(MakeConfigView(c, 0, now).gasType, QString());
    EXPECT_EQ(MakeConfigView(c, 0, now).sensorRow, -1);

    // stamps
    c = base;
    c.mGas.mLastCal = 5086400;
    c.mGas.mLastBump = 4000000;
    c.mUnit.mTestTime = 0xFFFFFFFF;
    v = MakeConfigView(c, 5000000, now);
    EXPECT_EQ(v.lastCal, FormatClock(now.addDays(-1), 0));
    EXPECT_EQ(v.lastBump, QStringLiteral("???"));
    EXPECT_EQ(v.testTime, QStringLiteral("---"));

    // ON/OFF model
    c.mUnit.mUnitFactoryFlags = 0x40;
    c.mGas.mLastCal = 2147483633u;
    v = MakeConfigView(c, 5000000, now);
    EXPECT_EQ(v.life, QStringLiteral("ON/OFF Model"));
    EXPECT_NE(v.lastCal, QStringLiteral("---"));
    // The language texts are process-wide, so they are cleared here before other tests run.
    ClearLangText();
}

TEST_F(SessionTest, AWriteIsRecordedWithTheVerdictOfItsReadBack) {
    struct Case {
        const char* name;
        std::function<void(sim::VirtualDetector&)> fault; // set after the first read
        uint8_t status;
        QString detail;
    };
    const Case cases[] = {
        {"stored as written", [](sim::VirtualDetector&) {}, 0, {}},
        // The high alarm's low byte (gas block offset 1) kept with bit 0 flipped: 20.0 as 20.1.
        {"kept otherwise",
         [](sim::VirtualDetector& d) {
             d.setWrongStoreFault(sim::WrongStoreFault{true, 1, 0x01, -1});
         },
         196, QStringLiteral("not stored as written: highAlarm written 20.0, read 20.1")},
        // The write is acknowledged, then no page read is answered.
        {"not read back",
         [](sim::VirtualDetector& d) {
             d.setFault(0x80, {sim::FaultKind::Silence, -1, 0, {}});
         },
         162, QStringLiteral("written, not read back (status 162)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error, spool;
        // Each case gets its own database, so find_if cannot pick up a write record left by an
        // earlier case.
        auto store = FleetStore::Open(QStringLiteral("sqlite:") + testsupport::freshTempDir() +
                                          QStringLiteral("/fleet.sqlite"),
                                      error, spool);
        ASSERT_TRUE(store) << error.toStdString();
        SetFleetRecorder(store.get());
        // Faults from the previous case are cleared first so the initial read succeeds.
        det.clearFaults();
        det.setWrongStoreFault(std::nullopt);
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        ASSERT_EQ(action([&] { return session.ReadConfig(cfg); }), 0);
        // The fault is set only after the read, so it affects just the write and its read-back.
        c.fault(det);
        // 200 shows as 20.0, the value named in the expected mismatch text.
        cfg.mGas.mAlarmHigh = 200;
        WriteVerifyResult r;
        // The value action returns is not used. r.status, which WriteAndVerify sets, is what gets
        // checked and recorded.
        action([&] {
            r = WriteAndVerify(session, cfg);
            return r.status;
        });
        EXPECT_EQ(r.status, c.status);
        // The recorder is detached before the records are queried and before the store is
        // destroyed at the end of the iteration.
        SetFleetRecorder(nullptr);
        const QList<FleetRecord> records =
            store->Records(QString::fromStdString(det.identity().serial));
        ASSERT_FALSE(records.isEmpty());
        const auto write = std::find_if(records.begin(), records.end(), [](const FleetRecord& f) {
            return f.action == FleetAction::WriteDevice;
        });
        ASSERT_NE(write, records.end());
        EXPECT_EQ(write->status, c.status);
        EXPECT_EQ(write->detail, c.detail);
    }
    det.clearFaults();
    det.setWrongStoreFault(std::nullopt);
}
