// Configuration profiles without a window: the file written and read back, the values put
// into a configuration, and the refusal against the detector's sensor row.
#include "Profile.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testsupport::freshTempDir();
        SensorTypes = BuiltInSensorTypes();
        // A row of our own: code 9, 0 to 10.
        SensorTypes.push_back({QStringLiteral("NH3"), 9, QStringLiteral("ppm"), 60, 0.0f, 10.0f});
        ClearLangText();
    }
    void TearDown() override { SensorTypes = BuiltInSensorTypes(); }
    QString dir;
};

Profile Full() {
    Profile p;
    p.highAlarm = 42.5;
    p.lowAlarm = 0.5;
    p.calDays = 365;
    p.bumpDays = 0;
    p.testHours = 168;
    p.userId = QStringLiteral("A B-1");
    p.display = 1;
    p.hideBumpLed = false;
    p.manualSelfTest = true;
    p.spanGas = 25.5;
    return p;
}

} // namespace

TEST_F(ProfileTest, SavedProfilesLoadBackAsTheyWere) {
    Profile partial;
    partial.lowAlarm = 3.0;
    partial.userId = QString(); // an empty ID is a value too
    const QString path = dir + QStringLiteral("/p.ini");
    for (const Profile& p : {Full(), partial, Profile{}}) {
        QString error;
        ASSERT_TRUE(SaveProfile(path, p, error)) << error.toStdString();
        Profile back;
        back.testHours = 99; // replaced as a whole
        ASSERT_TRUE(LoadProfile(path, back, error)) << error.toStdString();
        EXPECT_TRUE(back == p);
    }
    // The last save left none of the older keys behind.
    EXPECT_FALSE(testsupport::readFile(path).contains("highAlarm"));
}

TEST_F(ProfileTest, AFileThatCannotBeWrittenIsReportedAndNothingIsLeft) {
    QString error;
    EXPECT_FALSE(SaveProfile(dir + QStringLiteral("/no/such/folder/p.ini"), Full(), error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ProfileTest, ApplyPutsTheValuesWhereWriteDeviceWritesThem) {
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    cfg.mUnit.mUnitFlags = 0xF3; // bits 4-7 and the hidden bump LED set
    const RSGDCFG before = cfg;
    QString error;
    ASSERT_TRUE(ApplyProfile(Full(), cfg, error)) << error.toStdString();
    EXPECT_EQ(cfg.mGas.mAlarmHigh, 425);
    EXPECT_EQ(cfg.mGas.mAlarmLow, 5);
    EXPECT_EQ(cfg.mGas.mCalInterval, 31536000u);
    EXPECT_EQ(cfg.mGas.mBumpInterval, 0);
    EXPECT_EQ(cfg.mUnit.mSelfTestInterval, 168);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.mUnit.mUserID), 6), "A B-1 ");
    // Entry 1 (0x05), the LED no longer hidden, manual self-test (0x08); bits 4-7 kept.
    EXPECT_EQ(cfg.mUnit.mUnitFlags, 0xFD);
    EXPECT_EQ(cfg.mGas.mSpanGas, 255);
    // Everything else as it was.
    EXPECT_EQ(cfg.mGas.mSensorType, before.mGas.mSensorType);
    EXPECT_EQ(cfg.mUnit.mBattLimit, before.mUnit.mBattLimit);

    // An empty profile changes nothing.
    RSGDCFG same = before;
    ASSERT_TRUE(ApplyProfile(Profile{}, same, error));
    EXPECT_EQ(std::memcmp(&same, &before, sizeof same), 0);
}

TEST_F(ProfileTest, ValuesOutsideTheSensorRowAreRefused) {
    struct Case {
        uint8_t sensor;
        Profile p;
        const char* field;
        double value, min, max;
        const char* text; // with LangText 207/208/525/564 as "T..."
    };
    auto with = [](auto member, auto v) {
        Profile p;
        p.*member = v;
        return p;
    };
    const Case cases[] = {
        {1, with(&Profile::highAlarm, 100.1), "highAlarm", 100.1, 0, 100,
         "T207 100.1: T564 0 - 100 (H2S)"},
        {9, with(&Profile::lowAlarm, 10.5), "lowAlarm", 10.5, 0, 10,
         "T208 10.5: T564 0 - 10 (NH3)"},
        {9, with(&Profile::spanGas, 12.0), "spanGas", 12.0, 0, 10, "T525 12.0: T564 0 - 10 (NH3)"},
        // No row: the edits' own 0..100.
        {77, with(&Profile::highAlarm, 250.0), "highAlarm", 250.0, 0, 100,
         "T207 250.0: T564 0 - 100"},
        // A span gas the detector's field cannot hold (it would wrap to -1553.6).
        {77, with(&Profile::spanGas, 5000.0), "spanGas", 5000.0, 0, 100,
         "T525 5000.0: T564 0 - 100"},
        {1, with(&Profile::spanGas, 5000.0), "spanGas", 5000.0, 0, 100,
         "T525 5000.0: T564 0 - 100 (H2S)"},
    };
    for (int n : {207, 208, 525, 564})
        SetLangText(n, QStringLiteral("T%1").arg(n));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        cfg.mGas.mSensorType = c.sensor;
        const RSGDCFG before = cfg;
        QString error;
        ProfileRefusal r;
        EXPECT_FALSE(ApplyProfile(c.p, cfg, error, &r));
        EXPECT_EQ(error, QString::fromUtf8(c.text));
        EXPECT_EQ(r.field, QLatin1String(c.field));
        EXPECT_DOUBLE_EQ(r.value, c.value);
        EXPECT_DOUBLE_EQ(r.min, c.min);
        EXPECT_DOUBLE_EQ(r.max, c.max);
        EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0);
    }
    // The limits themselves fit.
    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    cfg.mGas.mSensorType = 9;
    QString error;
    Profile edge;
    edge.highAlarm = 10.0;
    edge.lowAlarm = 0.0;
    edge.spanGas = 10.0;
    EXPECT_TRUE(ApplyProfile(edge, cfg, error)) << error.toStdString();
}

// What Write Device sends for a detector with a profile loaded: the profile's values, the
// rest as the edits show the detector's (kept within their limits), on the defaults.
TEST_F(ProfileTest, TheWrittenBytesOfAProfile) {
    RSGDCFG detector;
    DefaultSGDCFG(detector);
    detector.mGas.mSensorType = 9;        // NH3, 0 to 10
    detector.mGas.mAlarmLow = 150;        // 15.0: the edit holds 10.0
    detector.mGas.mBumpInterval = 400;    // the edit holds 365
    detector.mUnit.mSelfTestInterval = 2; // the edit holds 8
    std::memcpy(detector.mUnit.mUserID, "ab#1\0\0", 6);
    Profile p;
    p.highAlarm = 9.5;
    p.display = 2;
    RSGDCFG written;
    QString error;
    ASSERT_TRUE(ProfileWriteConfig(p, detector, written, error)) << error.toStdString();
    RCommBuf unit{}, gas{};
    EncodeUnitCFG(written.mUnit, unit);
    EncodeGasCFG(written.mGas, gas);
    // Flags: entry 2, nothing else; the ID as the edit shows "ab 1" (lower case is written
    // as blanks); 8 hours.
    EXPECT_EQ(testsupport::toHex(testsupport::Bytes(unit.mBuf, unit.mBuf + 8)),
              "00 20 20 20 31 20 20 08");
    // 95 and 100 tenths, no calibration interval, 365 days.
    EXPECT_EQ(testsupport::toHex(testsupport::Bytes(gas.mBuf, gas.mBuf + 10)),
              "00 5F 00 64 00 00 00 00 01 6D");
}
