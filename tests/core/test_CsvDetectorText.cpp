// Serial numbers and user IDs that a detector (or a user) may hold, written through every CSV
// file the tool makes: the event report, the gas reading log header, the calibration
// record, the bench summary and the fleet export. Each file is read back by a strict parser
// of the test's own: the lines and fields are those of an ordinary file, the text comes back
// as it was (an apostrophe first where a spreadsheet would run it), and no field starts a
// formula.
#include "Ansi.h"
#include "BenchMode.h"
#include "CalibrationRecord.h"
#include "DeviceWorkflows.h"
#include "FleetReport.h"
#include "GasReading.h"
#include "Settings.h"
#include "StUtils.h"
#include "StrictCsv.h"
#include "TestSupport.h"

#include <QDir>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace strictcsv;

// The field after `label` on the line that starts with it.
std::optional<std::string> valueAfter(const Rows& rows, const std::string& label) {
    for (const auto& r : rows)
        if (r.size() == 2 && r[0] == label) return r[1];
    return std::nullopt;
}

// Hostile texts (at most 6 bytes: they fit the user ID as well as the serial number) and
// what a strict reader must get back.
struct Hostile {
    const char* text;
    const char* readBack;
};
const Hostile kHostile[] = {
    {"=1+2", "'=1+2"},    {"a,b", "a,b"},  {"a;b", "a;b"}, {"a\"b", "a\"b"},
    {"a\r\nb", "a\r\nb"}, {"@x", "'@x"},   {"+1", "'+1"},  {"-1+2", "'-1+2"},
    {"\tx", "'\tx"},      {"\rx", "'\rx"}, {"\nx", "\nx"}, {"=\"a,\"", "'=\"a,\""},
    {"KS0042", "KS0042"}, // an ordinary one
};

void putText(uint8_t* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

struct SeparatorCase {
    QLocale locale;
    char sep;
};

class CsvDetectorTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedLocale = UserLocale();
        for (int n = 1; n <= kLangTextCount; ++n)
            SetLangText(n, QStringLiteral("H%1").arg(n));
        SetAnsiCodePage("UTF-8");
        DateFormatIndex = 0;
        FactoryMode = 0;
        folder = testsupport::freshTempDir();
    }
    void TearDown() override {
        SetUserLocale(savedLocale);
        SetAnsiCodePage({});
        ClearLangText();
    }
    const std::vector<SeparatorCase> separators{{QLocale::c(), ','},
                                                {QLocale(QLocale::German), ';'}};
    QLocale savedLocale;
    QString folder;
};

} // namespace

TEST(StrictCsvReader, RefusesBrokenFiles) {
    struct Case {
        const char* bytes;
        bool ok;
    };
    const Case cases[] = {
        {"a,b\r\n", true},    {"\"a,\"\"b\",c\r\n", true}, {"\"a\r\nb\"\r\n", true},
        {"a,b", false},       {"a\"b,c\r\n", false},       {"\"a\"b,c\r\n", false},
        {"\"a,b\r\n", false}, {"a\rb\r\n", false},         {"a\nb\r\n", false},
        {"=1+2,b\r\n", true}, // well formed: the formula check is separate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(parseStrict(c.bytes, ',', "\r\n").error.empty(), c.ok);
    }
    EXPECT_TRUE(startsFormula("=1+2"));
    EXPECT_TRUE(startsFormula("-1+2"));
    EXPECT_FALSE(startsFormula("-0.5"));
    EXPECT_FALSE(startsFormula("'=1+2"));
}

TEST_F(CsvDetectorTextTest, EventReport) {
    RSGDIdenty identity{};
    identity.mPID = 1;
    identity.mLife = 1000000;
    std::memcpy(identity.mSerial, "KS00000042", 10);
    RSGDEventLog e{};
    e.mStartTime = 1086400;
    e.mDuration = 750;
    e.mReading = -5; // "-0.5": a number, not a formula
    e.mAlarmStatus = 0x08;
    const QDateTime now(QDate(2024, 1, 31), QTime(23, 59, 59));
    // "SEP=" and the separator (read as two fields), stars, 5 identity lines, life, 2 alarm
    // lines, tests, stars, column heads, 1 event.
    const std::vector<size_t> lines{2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 6, 6};
    for (const SeparatorCase& s : separators) {
        SetUserLocale(s.locale);
        for (const Hostile& h : kHostile) {
            SCOPED_TRACE(std::string("separator ") + s.sep + ", text " + h.text);
            RSGDCFG cfg;
            DefaultSGDCFG(cfg);
            putText(cfg.mUnit.mSerialAscii, sizeof cfg.mUnit.mSerialAscii, h.text);
            putText(cfg.mUnit.mUserID, sizeof cfg.mUnit.mUserID, h.text);
            const Parsed p = parseStrict(EventReportBytes({e}, cfg, identity, now), s.sep, "\r\n");
            ASSERT_EQ(p.error, "");
            EXPECT_EQ(shape(p.rows), lines);
            EXPECT_EQ(valueAfter(p.rows, "H204"), std::string(h.readBack));
            EXPECT_EQ(valueAfter(p.rows, "H211"), std::string(h.readBack));
            expectNoFormula(p.rows);
        }
    }
}

TEST_F(CsvDetectorTextTest, GasReadingLogHeader) {
    // "SEP=" and the separator, product, report, serial, firmware, user, life, 3 counters,
    // empty line, 15 titles each followed by the separator.
    const std::vector<size_t> lines{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 16};
    for (const SeparatorCase& s : separators) {
        SetUserLocale(s.locale);
        for (const Hostile& h : kHostile) {
            SCOPED_TRACE(std::string("separator ") + s.sep + ", text " + h.text);
            RSGDUnitCFG u{};
            putText(u.mSerialAscii, sizeof u.mSerialAscii, h.text);
            putText(u.mUserID, sizeof u.mUserID, h.text);
            u.mLifeRemaining = 10 * 86400;
            const Parsed p = parseStrict(GasLogHeaderBytes(u, 3), s.sep, "\r\n");
            ASSERT_EQ(p.error, "");
            EXPECT_EQ(shape(p.rows), lines);
            EXPECT_EQ(valueAfter(p.rows, "H204"), std::string(h.readBack));
            EXPECT_EQ(valueAfter(p.rows, "H211"), std::string(h.readBack));
            expectNoFormula(p.rows);
        }
    }
}

TEST_F(CsvDetectorTextTest, CalibrationRecord) {
    // Every hostile text appended to one file, as a bench of detectors would leave it.
    const QString path = folder + QStringLiteral("/calibrations.csv");
    for (const Hostile& h : kHostile) {
        CalRecord r;
        r.when = QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9));
        r.serial = QString::fromLatin1(h.text);
        r.sensor = QStringLiteral("H2S");
        r.firmware = QStringLiteral("2.3");
        r.userId = QString::fromLatin1(h.text);
        r.spanTenths = 255;
        r.unit = QStringLiteral("ppm");
        r.zeroBefore = -3; // a number, not a formula
        r.result = QStringLiteral("OK");
        ASSERT_EQ(AppendCalibrationRecord(r, path), QString());
    }
    const Parsed p = parseStrict(testsupport::readFile(path), ',', "\n");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.rows.size(), std::size(kHostile) + 1); // the header once
    EXPECT_EQ(p.rows[0][1], "serial");
    EXPECT_EQ(p.rows[0][4], "user_id");
    for (size_t i = 0; i < std::size(kHostile); ++i) {
        SCOPED_TRACE(kHostile[i].text);
        const auto& row = p.rows[i + 1];
        ASSERT_EQ(row.size(), 14u);
        EXPECT_EQ(row[1], kHostile[i].readBack);
        EXPECT_EQ(row[4], kHostile[i].readBack);
        EXPECT_EQ(row[7], "-3");
    }
    expectNoFormula(p.rows);
}

TEST_F(CsvDetectorTextTest, BenchSummary) {
    const QString path = folder + QStringLiteral("/bench.csv");
    for (const Hostile& h : kHostile) {
        BenchResult r;
        r.time = QDateTime(QDate(2026, 12, 12), QTime(10, 20, 30));
        r.serial = QString::fromLatin1(h.text);
        r.done = false;
        r.reason = QStringLiteral("=refused, \"again\"");
        // The report's name as a user's folder may give it.
        r.eventLogFile = QString::fromLatin1(h.text) + QStringLiteral("_EVENT.CSV");
        ASSERT_EQ(AppendBenchSummary(path, r), QString());
    }
    const Parsed p = parseStrict(testsupport::readFile(path), ',', "\n");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.rows.size(), std::size(kHostile) + 1);
    EXPECT_EQ(p.rows[0][1], "serial");
    for (size_t i = 0; i < std::size(kHostile); ++i) {
        SCOPED_TRACE(kHostile[i].text);
        const auto& row = p.rows[i + 1];
        ASSERT_EQ(row.size(), 9u);
        EXPECT_EQ(row[1], kHostile[i].readBack);
        EXPECT_EQ(row[7], "'=refused, \"again\"");
        const std::string file = std::string(kHostile[i].text) + "_EVENT.CSV";
        EXPECT_EQ(row[8], startsFormula(file) ? "'" + file : file);
    }
    expectNoFormula(p.rows);
}

TEST_F(CsvDetectorTextTest, FleetExport) {
    SensorTypes = BuiltInSensorTypes();
    const QDate today(2026, 12, 12);
    QList<FleetDetector> fleet;
    for (const Hostile& h : kHostile) {
        FleetDetector d;
        d.serial = QString::fromLatin1(h.text);
        d.sensor = 1;
        d.firmware = QString::fromLatin1(h.text); // as a shared database may hold it
        d.lifeRemaining = 200000;
        d.calibrationDue = QDate(2027, 1, 1);
        fleet << d;
    }
    for (const SeparatorCase& s : separators) {
        SetUserLocale(s.locale);
        SCOPED_TRACE(std::string("separator ") + s.sep);
        const Parsed p = parseStrict(FleetCsvBytes(fleet, today), s.sep, "\r\n");
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.rows.size(), std::size(kHostile) + 2); // SEP and the column heads
        EXPECT_EQ(p.rows[1][0], "H204");
        std::vector<std::string> serials, firmwares;
        for (size_t i = 2; i < p.rows.size(); ++i) {
            ASSERT_EQ(p.rows[i].size(), 10u);
            serials.push_back(p.rows[i][0]);
            firmwares.push_back(p.rows[i][2]);
        }
        // The export orders by due date, then serial number: compare as sets.
        std::vector<std::string> want;
        for (const Hostile& h : kHostile)
            want.push_back(h.readBack);
        std::sort(want.begin(), want.end());
        std::sort(serials.begin(), serials.end());
        std::sort(firmwares.begin(), firmwares.end());
        EXPECT_EQ(serials, want);
        EXPECT_EQ(firmwares, want);
        expectNoFormula(p.rows);
    }
}
