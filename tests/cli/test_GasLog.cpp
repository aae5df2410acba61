// sgdtool gas-log against the virtual detector: the sample lines, the log file, the
// calibration request, the end by signal with the session end, refused arguments, a failed
// start and a log that cannot be written.
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

using Result = testsupport::ToolResult;

class GasLogTool : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    void start(QProcess& p, QStringList args, const QString& port = QString()) {
        testsupport::prepareSgdtool(p, configHome);
        args.prepend(QStringLiteral("gas-log"));
        args.prepend(port.isEmpty() ? QString::fromStdString(det.slavePath()) : port);
        args.prepend(QStringLiteral("--port"));
        testsupport::startSgdtool(p, args);
    }
    Result run(const QStringList& args, const QString& port = QString()) {
        QProcess p;
        start(p, args, port);
        EXPECT_TRUE(p.waitForFinished(30000));
        return testsupport::toolResult(p);
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& f : det.frames())
            out.push_back(toHex(f));
        return out;
    }
    static QStringList samples(const QString& out) {
        QStringList lines;
        for (const QString& l : out.split(QLatin1Char('\n')))
            if (l.startsWith(QStringLiteral("t="))) lines << l;
        return lines;
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
};

} // namespace

TEST_F(GasLogTool, SampleLinesAndLog) {
    det.queueReadings(0, {{125, 1500, 0x01, 0x04}, {32767, 4095, 0x81, 0x0C}});
    const QString csv = testsupport::freshTempDir() + QStringLiteral("/g.csv");
    const Result r = run({QStringLiteral("--seconds"), QStringLiteral("1.5"),
                          QStringLiteral("--csv"), csv, QStringLiteral("--no-temperature")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = samples(r.out);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^t=0\\.\\d{3} gas=12\\.5 adc=1500 status=01 alarm=04 "
                                          "battery=3\\.70 temperature=0$"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^t=1\\.\\d{3} gas=OL adc=4095 status=81 "
                                                  "alarm=0C battery=3\\.70 temperature=0$"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    const std::vector<std::string> f = frames();
    EXPECT_EQ(std::count(f.begin(), f.end(), "21 00 E3"), 0); // temperature not asked
    EXPECT_EQ(f.back(), "E3 00 A1");
    // The same file as the window writes, with the header in the current language.
    const QByteArray bytes = testsupport::readFile(csv);
    EXPECT_TRUE(bytes.startsWith("SEP=,\r\nProduct,VELMORA nolva SG\r\n")) << bytes.constData();
    EXPECT_EQ(bytes.count("\r\n"), 12 + 2);
    EXPECT_TRUE(bytes.contains(",OL,4095.0,,,,,,YES,LOW,HIGH,3.70,2960,0,0\r\n"));
}

TEST_F(GasLogTool, InterruptEndsAfterThePassWithTheSessionEnd) {
    QProcess p;
    start(p, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // Wait for the first sample line, then interrupt.
    for (int i = 0; i < 100 && !p.canReadLine(); ++i)
        p.waitForReadyRead(100);
    ASSERT_TRUE(p.canReadLine());
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(frames().back(), "E3 00 A1");
}

// The reader of the output goes away, as in `sgdtool gas-log | head -2`: the run ends as
// after an interrupt, with the session end, and the log keeps whole rows.
TEST_F(GasLogTool, AClosedOutputEndsTheRunCleanly) {
    const QString dir = testsupport::freshTempDir();
    const QString csv = dir + QStringLiteral("/g.csv");
    const QString fleet = QStringLiteral("sqlite:") + dir + QStringLiteral("/fleet.sqlite");
    QProcess p;
    testsupport::prepareSgdtool(p, configHome, dir);
    // The tool's own exit status goes to standard error after head's lines; a tool that
    // would not end is stopped after a minute (status 124).
    p.start(QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("timeout 60 \"$0\" \"$@\" | head -2; "
                            "echo \"status=${PIPESTATUS[0]}\" >&2"),
             QStringLiteral(SGDTOOL_PATH), QStringLiteral("--fleet-url"), fleet,
             QStringLiteral("--port"), QString::fromStdString(det.slavePath()),
             QStringLiteral("gas-log"), QStringLiteral("--csv"), csv});
    ASSERT_TRUE(p.waitForFinished(90000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(samples(out).size(), 2) << out.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("status=0\n"))) << err.toStdString();
    EXPECT_EQ(frames().back(), "E3 00 A1");
    const QByteArray log = testsupport::readFile(csv);
    EXPECT_TRUE(log.startsWith("SEP=,\r\n"));
    EXPECT_TRUE(log.endsWith("\r\n"));
    // After the header's empty line and column titles, a whole row of 15 fields for every
    // sample taken: at least the two shown.
    const QList<QByteArray> lines = log.split('\n');
    const qsizetype titles = lines.indexOf("\r") + 1;
    ASSERT_GT(titles, 0) << log.toStdString();
    int rows = 0;
    for (qsizetype i = titles + 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty() && i + 1 == lines.size()) break;
        EXPECT_EQ(lines[i].count(','), 14) << lines[i].toStdString();
        ++rows;
    }
    EXPECT_GE(rows, 2);

    // The run is in the detector's fleet history.
    QProcess show;
    testsupport::prepareSgdtool(show, configHome, dir);
    testsupport::startSgdtool(show, {QStringLiteral("--fleet-url"), fleet, QStringLiteral("fleet"),
                                     QStringLiteral("show"), QStringLiteral("KS12345678")});
    ASSERT_TRUE(show.waitForFinished(30000));
    const QString history = QString::fromUtf8(show.readAllStandardOutput());
    EXPECT_TRUE(history.contains(QStringLiteral("  gas-reading  "))) << history.toStdString();
}

TEST_F(GasLogTool, CalibrationRequestAndItsMessages) {
    det.setCalibrationTimeMs(1500);
    const Result r = run({QStringLiteral("--seconds"), QStringLiteral("30"),
                          QStringLiteral("--calibrate"), QStringLiteral("span")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Ends when the watched calibration is over, long before the 30 s.
    EXPECT_LT(samples(r.out).size(), 10);
    EXPECT_TRUE(r.out.contains(QStringLiteral("calibration: Span Calibration ... Start Logging\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("calibration: Span Calibration....\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("calibration: Calibration ... Completed\n")));
    const std::vector<std::string> f = frames();
    EXPECT_EQ(std::count(f.begin(), f.end(), "41 00 43"), 1);
}

TEST_F(GasLogTool, RefusalsFailuresAndAnUnwritableLog) {
    for (const QStringList& args :
         {QStringList{QStringLiteral("--seconds"), QStringLiteral("x")},
          QStringList{QStringLiteral("--calibrate"), QStringLiteral("half")},
          QStringList{QStringLiteral("--csv")}, QStringList{QStringLiteral("--colour")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(run(args).exitCode, 2);
    }
    EXPECT_TRUE(det.frames().empty());

    Result r = run({QStringLiteral("--seconds"), QStringLiteral("1")},
                   QStringLiteral("/dev/no-such-cradle"));
    EXPECT_EQ(r.exitCode, 161);

    const QString csv = testsupport::freshTempDir() + QStringLiteral("/none/g.csv");
    r = run({QStringLiteral("--seconds"), QStringLiteral("1.5"), QStringLiteral("--csv"), csv});
    // The run goes on, but a log asked for and not written fails it (the README's status 3).
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(samples(r.out).size(), 2);
    // Said once, with the file and the system's reason, and the rows lost at the end.
    EXPECT_EQ(r.err.count(QStringLiteral("The log is not being written: ") + csv +
                          QStringLiteral(" (No such file or directory)")),
              1)
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Rows lost: 2")));
}
