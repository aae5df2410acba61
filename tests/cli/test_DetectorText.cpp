// sgdtool with a detector whose serial number holds control characters and a spreadsheet
// formula: what it prints shows every control character escaped, so nothing reaches the
// terminal as a command, and the CSV files it writes (event report, gas reading log, bench
// summary, fleet list) read back strictly.
#include "DetectorOptions.h"
#include "StrictCsv.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// "=1", the screen-clearing sequence ESC [ 2 J, CR LF, "A": 9 bytes of the 10 the detector
// has.
const char kSerial[] = "=1\x1b[2J\r\nA";
// How a terminal line shows it.
const QString kShown = QStringLiteral("=1\\x1b[2J\\r\\nA");

struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

class DetectorTextTool : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    Result run(QStringList args, bool port = true) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
        args = QStringList{QStringLiteral("--fleet-url"), fleetUrl} + args;
        if (port)
            args = QStringList{QStringLiteral("--port"), QString::fromStdString(det.slavePath())} +
                   args;
        p.start(QStringLiteral(SGDTOOL_PATH), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

    // No byte of the output is a control character other than the line ends of its lines.
    static void expectNoControl(const QByteArray& out) {
        for (qsizetype i = 0; i < out.size(); ++i) {
            const auto c = static_cast<unsigned char>(out[i]);
            EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << "byte " << i << ": " << int(c);
        }
    }

    sim::VirtualDetector det{detectorOptions(kSerial)};
    QString configHome = testsupport::freshTempDir();
    QString folder = testsupport::freshTempDir();
    QString fleetUrl = QStringLiteral("sqlite:") + folder + QStringLiteral("/fleet.sqlite");
};

} // namespace

TEST_F(DetectorTextTool, ControlCharactersAreShownEscaped) {
    Result r = run({QStringLiteral("identity")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectNoControl(r.out);
    EXPECT_TRUE(QString::fromUtf8(r.out).contains(QStringLiteral("\nserial=") + kShown + u'\n'))
        << r.out.toStdString();

    r = run({QStringLiteral("read-config")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectNoControl(r.out);
    EXPECT_TRUE(
        QString::fromUtf8(r.out).contains(QStringLiteral("\nUserOptSerialLabel=") + kShown + u'\n'))
        << r.out.toStdString();

    // The identity was recorded: the fleet shows it the same way.
    r = run({QStringLiteral("fleet"), QStringLiteral("show"), QString::fromLatin1(kSerial)}, false);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectNoControl(r.out);
    EXPECT_TRUE(r.out.startsWith(("serial=" + kShown + u'\n').toUtf8())) << r.out.toStdString();

    r = run({QStringLiteral("fleet"), QStringLiteral("list")}, false);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectNoControl(r.out);
    EXPECT_TRUE(r.out.contains(kShown.toUtf8())) << r.out.toStdString();

    // A serial number that is not recorded is told back escaped too.
    r = run({QStringLiteral("fleet"), QStringLiteral("show"), QStringLiteral("\x1b]0;x\x07")},
            false);
    EXPECT_NE(r.exitCode, 0);
    expectNoControl(r.err);
    EXPECT_TRUE(r.err.contains("\\x1b]0;x\\x07")) << r.err.toStdString();
}

TEST_F(DetectorTextTool, BenchLineShowsTheSerialEscaped) {
    const QString summary = folder + QStringLiteral("/summary.csv");
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("events")));
    const Result r = run({QStringLiteral("bench"), QStringLiteral("--event-log"),
                          folder + QStringLiteral("/events"), QStringLiteral("--summary"), summary,
                          QStringLiteral("--count"), QStringLiteral("1")});
    expectNoControl(r.out);
    EXPECT_TRUE(r.out.startsWith(("serial=" + kShown + QStringLiteral(" result=")).toUtf8()))
        << r.out.toStdString();

    const strictcsv::Parsed p = strictcsv::parseStrict(testsupport::readFile(summary), ',', "\n");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.rows.size(), 2u);
    ASSERT_EQ(p.rows[1].size(), 9u);
    EXPECT_EQ(p.rows[1][1], std::string("'") + kSerial);
    strictcsv::expectNoFormula(p.rows);
}

TEST_F(DetectorTextTool, FleetListCsvReadsBackStrictly) {
    ASSERT_EQ(run({QStringLiteral("identity")}).exitCode, 0);
    const QString csv = folder + QStringLiteral("/fleet.csv");
    const Result r =
        run({QStringLiteral("fleet"), QStringLiteral("list"), QStringLiteral("--csv"), csv}, false);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const strictcsv::Parsed p = strictcsv::parseStrict(testsupport::readFile(csv), ',', "\r\n");
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.rows.size(), 2u); // the column heads and the one detector
    EXPECT_EQ(p.rows[0][0], "serial");
    ASSERT_EQ(p.rows[1].size(), 9u);
    EXPECT_EQ(p.rows[1][0], std::string("'") + kSerial);
    strictcsv::expectNoFormula(p.rows);
}

TEST_F(DetectorTextTool, EventReportAndGasLogReadBackStrictly) {
    struct Case {
        const char* name;
        QStringList args;
    };
    const QString report = folder + QStringLiteral("/events.csv");
    const QString log = folder + QStringLiteral("/gas.csv");
    const Case cases[] = {
        {"event report", {QStringLiteral("event-log"), QStringLiteral("--csv"), report}},
        {"gas reading log",
         {QStringLiteral("gas-log"), QStringLiteral("--seconds"), QStringLiteral("1"),
          QStringLiteral("--csv"), log}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString file = c.args[c.args.size() - 1];
        const strictcsv::Parsed p =
            strictcsv::parseStrict(testsupport::readFile(file), ',', "\r\n");
        ASSERT_EQ(p.error, "");
        // The serial number's line: its label and the serial, one line.
        int found = 0;
        for (const auto& row : p.rows)
            if (row.size() == 2 && row[1] == std::string("'") + kSerial) ++found;
        EXPECT_EQ(found, 1);
        strictcsv::expectNoFormula(p.rows);
    }
}
