// sgdtool calibrate and span-gas against the virtual detector, with the sequence's timings
// shortened (--second-ms): the lines printed, the exit status, the record, the certificate,
// and an interrupt acting as Cancel.
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using Result = testsupport::ToolResult;

// SetUp shortens the detector's own calibration time and span hold to 300 ms so that a full
// calibration finishes fast.
class CalibrationCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(det.start());
        det.setCalibrationTimeMs(300);
        det.setSpanHoldMs(300);
    }
    void TearDown() override { det.stop(); }

    // Unlike the bump fixture, no command is added here; each test supplies the command itself.
    void Start(QProcess& p, QStringList args) {
        testsupport::prepareSgdtool(p, configHome, dataHome);
        args.prepend(QString::fromStdString(det.slavePath()));
        args.prepend(QStringLiteral("--port"));
        testsupport::startSgdtool(p, args);
        ASSERT_TRUE(p.waitForStarted());
    }
    Result Run(const QStringList& args) {
        QProcess p;
        Start(p, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return testsupport::toolResult(p);
    }
    int Count(const std::string& frame) const {
        int n = 0;
        for (const auto& f : det.frames())
            n += testsupport::toHex(f) == frame;
        return n;
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
    QString dataHome = testsupport::freshTempDir();
};

} // namespace

// A full calibration with span 25.5 and seconds of 10 ms: the step lines, a progress count from 0
// to 180, result=OK, a certificate and one record.
TEST_F(CalibrationCommandsTest, CalibratePrintsItsLinesAndKeepsItsRecord) {
    const QString pdf = testsupport::freshTempDir() + QStringLiteral("/cert.pdf");
    const Result r = Run({QStringLiteral("calibrate"), QStringLiteral("--span"),
                          QStringLiteral("25.5"), QStringLiteral("--certificate"), pdf,
                          QStringLiteral("--second-ms"), QStringLiteral("10")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("sensor=H2S"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("span=25.5 ppm")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Zero Calibration ... Completed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Apply gas (H2S)... 25.5 ppm")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Calibration ... Completed")));
    EXPECT_TRUE(lines.contains(QStringLiteral("progress=0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("progress=180")));
    EXPECT_TRUE(lines.contains(QStringLiteral("result=OK")));
    EXPECT_TRUE(testsupport::readFile(pdf).startsWith("%PDF"));
    const QByteArray record =
        testsupport::readFile(dataHome + QStringLiteral("/TARVISK/calibrations.csv"));
    // A fresh record file holds two lines after one calibration.
    EXPECT_EQ(record.count('\n'), 2);
    EXPECT_TRUE(record.contains(",KS12345678,H2S,2.3,")) << record.toStdString();
    EXPECT_TRUE(record.contains(",25.5,ppm,"));
    // The detector keeps the span gas; the settings remember it.
    const auto gas = det.gasBlock();
    // The span gas field holds tenths in bytes 20 and 21, so 25.5 is stored as 255.
    EXPECT_EQ(gas[20] << 8 | gas[21], 255);
}

TEST_F(CalibrationCommandsTest, AFailedCalibrationExitsWithOne) {
    det.setCalibrationFails(true);
    const Result r =
        Run({QStringLiteral("calibrate"), QStringLiteral("--second-ms"), QStringLiteral("10")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Calibration ... Failed\n")));
    // On a failure, result=NG is the last line printed and the exit code is 1.
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("result=NG\n"))) << r.out.toStdString();
}

TEST_F(CalibrationCommandsTest, AnInterruptCancels) {
    // A ten-minute calibration cannot end by itself during the test, so only the interrupt can
    // stop it.
    det.setCalibrationTimeMs(600000);
    QProcess p;
    Start(p, {QStringLiteral("calibrate"), QStringLiteral("--second-ms"), QStringLiteral("100")});
    // Interrupted once the count has begun (a held-up machine may skip a number).
    QByteArray seen;
    // Any progress line whose first digit is 1 to 9 shows that counting has started, even if a
    // number is skipped.
    const QRegularExpression counting(QStringLiteral("\nprogress=[1-9]"));
    const auto counted = [&] { return counting.match(QString::fromUtf8(seen)).hasMatch(); };
    while (!counted() && p.waitForReadyRead(20000))
        seen += p.readAllStandardOutput();
    ASSERT_TRUE(counted()) << seen.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(20000));
    seen += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(seen.contains("Calibration ... Cancelled by the user\n")) << seen.toStdString();
    EXPECT_TRUE(seen.endsWith("result=NG\n"));
    // Cancelling sends this frame once.
    EXPECT_EQ(Count("43 00 41"), 1);
}

TEST_F(CalibrationCommandsTest, SpanGas) {
    Result r = Run({QStringLiteral("span-gas"), QStringLiteral("25.5")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral(" => 25.5\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("[H2S] ")));

    // Cleared so the frame check below covers only the three refused runs.
    det.clearFrames();
    r = Run({QStringLiteral("span-gas"), QStringLiteral("abc")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(det.frames().empty());
    // span-gas takes only 0 to 100, so 100.1 is refused.
    r = Run({QStringLiteral("span-gas"), QStringLiteral("100.1")});
    EXPECT_EQ(r.exitCode, 2);
    r = Run({QStringLiteral("calibrate"), QStringLiteral("--span")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(det.frames().empty());
}

TEST_F(CalibrationCommandsTest, SpanGasValuesTheDetectorCannotHoldAreRefusedWithTheLimits) {
    // A sensor whose range reaches the largest stored value (7F FF): only the span gas
    // field's own limit (3276.7, signed 16-bit tenths) stands between a typing slip and a
    // wrapped value (5000.0 would be stored as C3 50, -1553.6).
    auto gas = det.gasBlock();
    gas[24] = 0x7F;
    gas[25] = 0xFF;
    // 0x01F4 is 500 tenths, the 50.0 that each case must leave in place.
    gas[20] = 0x01; // 50.0
    gas[21] = 0xF4;
    det.setGasBlock(gas);
    struct Case {
        QStringList args;
        QString message; // on standard error
    };
    const Case cases[] = {
        {{"calibrate", "--span", "5000", "--second-ms", "10"},
         "--span must be from 0 to 3276.7 for H2S"},
        {{"calibrate", "--span", "3276.8", "--second-ms", "10"},
         "--span must be from 0 to 3276.7 for H2S"},
        {{"span-gas", "5000"}, "span-gas VALUE must be a number from 0 to 100: 5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        det.clearFrames();
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // Nothing written: no announce or data frame reached the detector.
        for (const auto& f : det.frames())
            EXPECT_TRUE(f[0] != 0x90 && f[0] != 0x91) << testsupport::toHex(f);
        const auto now = det.gasBlock();
        // Still 500: no refused run changed the stored span gas.
        EXPECT_EQ(now[20] << 8 | now[21], 500);
    }
}
