// The fleet's due dates against a given day, the report's order and the CSV export byte for
// byte in a point and a comma locale.
#include "Ansi.h"
#include "FleetReport.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class FleetReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedLocale = UserLocale();
        for (int n = 1; n <= kLangTextCount; ++n)
            SetLangText(n, QStringLiteral("H%1").arg(n));
        SetAnsiCodePage("UTF-8");
        DateFormatIndex = 0;
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
    }
    void TearDown() override {
        SetUserLocale(savedLocale);
        SetAnsiCodePage({});
        ClearLangText();
        DateFormatIndex = 0;
    }
    QLocale savedLocale;
};

FleetDetector detector(const char* serial, std::optional<QDate> cal, std::optional<QDate> bump) {
    FleetDetector d;
    d.serial = QString::fromLatin1(serial);
    d.sensor = 1;
    d.firmware = QStringLiteral("2.3");
    d.lifeRemaining = 200000;
    d.calibrationDue = cal;
    d.bumpDue = bump;
    return d;
}

} // namespace

TEST_F(FleetReportTest, DueDatesAreClassifiedAgainstTheGivenDay) {
    struct Case {
        std::optional<QDate> due;
        QDate today;
        FleetDue expected;
        const char* mark;
        const char* text;
    };
    const QDate today(2026, 12, 12);
    const Case cases[] = {
        {std::nullopt, today, FleetDue::Never, "H585", "H585"},
        {QDate(), today, FleetDue::Never, "H585", "H585"}, // an invalid date is no date
        {QDate(2026, 12, 11), today, FleetDue::Overdue, "H586", "2026-12-11  H586"},
        {QDate(2019, 1, 1), today, FleetDue::Overdue, "H586", "2019-01-01  H586"},
        {QDate(2026, 12, 12), today, FleetDue::Soon, "H587 0 H588", "2026-12-12  H587 0 H588"},
        {QDate(2026, 12, 24), today, FleetDue::Soon, "H587 12 H588", "2026-12-24  H587 12 H588"},
        {QDate(2027, 1, 11), today, FleetDue::Soon, "H587 30 H588", "2027-01-11  H587 30 H588"},
        {QDate(2027, 1, 12), today, FleetDue::Fine, "", "2027-01-12"},
        {QDate(2031, 6, 1), today, FleetDue::Fine, "", "2031-06-01"},
        // Across the end of a leap February.
        {QDate(2024, 3, 1), QDate(2024, 2, 28), FleetDue::Soon, "H587 2 H588",
         "2024-03-01  H587 2 H588"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ClassifyDue(c.due, c.today), c.expected);
        EXPECT_EQ(DueMark(c.due, c.today), QString::fromUtf8(c.mark));
        EXPECT_EQ(DueText(c.due, c.today), QString::fromUtf8(c.text));
    }
}

TEST_F(FleetReportTest, TheMoreUrgentDueDateDecidesAndTheReportPutsOverdueFirst) {
    const QDate today(2026, 12, 12);
    const QList<FleetDetector> fleet{
        detector("FINE", QDate(2027, 6, 1), QDate(2027, 3, 1)),
        detector("SOON-BUMP", QDate(2027, 6, 1), QDate(2026, 12, 20)),
        detector("NEVER-BUMP", QDate(2027, 6, 1), std::nullopt),
        detector("OVERDUE-LATE", QDate(2026, 12, 1), QDate(2027, 6, 1)),
        detector("OVERDUE-EARLY", QDate(2027, 6, 1), QDate(2025, 1, 1)),
        detector("SOON-FIRST", QDate(2026, 12, 13), QDate(2026, 12, 30)),
        detector("B-NEVER", std::nullopt, std::nullopt),
        detector("A-NEVER", std::nullopt, QDate(2026, 12, 1)),
    };
    const FleetDue expectedDue[] = {FleetDue::Fine,    FleetDue::Soon,    FleetDue::Never,
                                    FleetDue::Overdue, FleetDue::Overdue, FleetDue::Soon,
                                    FleetDue::Never,   FleetDue::Overdue};
    for (int i = 0; i < fleet.size(); ++i)
        EXPECT_EQ(DetectorDue(fleet[i], today), expectedDue[i]) << fleet[i].serial.toStdString();

    QStringList order;
    for (const FleetDetector& d : FleetReportOrder(fleet, today))
        order << d.serial;
    EXPECT_EQ(order, (QStringList{"OVERDUE-EARLY", "A-NEVER", "OVERDUE-LATE", "B-NEVER",
                                  "NEVER-BUMP", "SOON-FIRST", "SOON-BUMP", "FINE"}));
}

TEST_F(FleetReportTest, CsvBytesInAPointAndACommaLocale) {
    const QDate today(2026, 12, 12);
    FleetDetector a = detector("KS24010017", QDate(2026, 12, 1), QDate(2026, 12, 20));
    a.sensor = 2;
    a.firmware = QStringLiteral("2.4");
    a.lifeRemaining = 2800000;
    a.lastSeen = QDateTime(QDate(2026, 12, 10), QTime(8, 5, 9), Qt::UTC);
    a.alarmCount = 12345; // no group separator
    FleetDetector b = detector("KS;9,\"X\"", std::nullopt, QDate(2027, 5, 1));
    b.sensor = 77; // not in the sensor table: its code
    const FleetDetector c = detector("Q\"1", QDate(2027, 6, 1), QDate(2027, 6, 1));
    const QList<FleetDetector> fleet{a, b, c};

    const QByteArray header = "H204,H524,H523,H205,H584,H266,H262,H267,H262,H310\r\n";
    EXPECT_EQ(FleetCsvBytes(fleet, today),
              QByteArray("SEP=,\r\n") + header +
                  "KS24010017,CO,2.4,1 H1 2 H2,2026-12-10 08:05:09,2026-12-01,H586,"
                  "2026-12-20,H587 8 H588,12345\r\n"
                  "\"KS;9,\"\"X\"\"\",77,2.3,3 H2,,,H585,2027-05-01,,0\r\n"
                  "\"Q\"\"1\",H2S,2.3,3 H2,,2027-06-01,,2027-06-01,,0\r\n");

    SetUserLocale(QLocale(QLocale::German, QLocale::Germany));
    DateFormatIndex = 1;
    EXPECT_EQ(FleetCsvBytes(fleet, today),
              QByteArray("SEP=;\r\n") + QByteArray(header).replace(',', ';') +
                  "KS24010017;CO;2.4;1 H1 2 H2;10-12-2026 08:05:09;01-12-2026;H586;"
                  "20-12-2026;H587 8 H588;12345\r\n"
                  "\"KS;9,\"\"X\"\"\";77;2.3;3 H2;;;H585;01-05-2027;;0\r\n"
                  "\"Q\"\"1\";H2S;2.3;3 H2;;01-06-2027;;01-06-2027;;0\r\n");
}

TEST_F(FleetReportTest, ExportWritesTheFileWholeOrReportsTheFailure) {
    const QDate today(2026, 12, 12);
    const QList<FleetDetector> fleet{detector("KS1", QDate(2027, 6, 1), QDate(2027, 6, 1))};
    const QString dir = testsupport::freshTempDir();
    const QString path = dir + QStringLiteral("/fleet.csv");
    EXPECT_EQ(ExportFleetCsv(path, fleet, today), QString());
    EXPECT_EQ(testsupport::readFile(path), FleetCsvBytes(fleet, today));

    // A folder that does not exist: the message names the file, nothing is left behind.
    const QString bad = dir + QStringLiteral("/missing/fleet.csv");
    const QString error = ExportFleetCsv(bad, fleet, today);
    EXPECT_TRUE(error.startsWith(bad + QStringLiteral(": "))) << error.toStdString();
    EXPECT_GT(error.size(), bad.size() + 2);
    EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST_F(FleetReportTest, StatusAndActionTexts) {
    EXPECT_EQ(FleetStatusText(0), QStringLiteral("H35"));
    EXPECT_TRUE(FleetStatusText(0x92).endsWith(QStringLiteral(" (0x92)")));
    EXPECT_FALSE(FleetStatusText(0x92).startsWith(QStringLiteral("H35")));
    EXPECT_EQ(FleetActionText(FleetAction::Identity), QStringLiteral("H596"));
    EXPECT_EQ(FleetActionText(FleetAction::Firmware), QStringLiteral("H223"));
    EXPECT_EQ(FleetActionText(FleetAction::GasReading), QStringLiteral("H244"));
}
