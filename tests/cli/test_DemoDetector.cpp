// sgdtool --demo runs against the lively demonstration detector: its readings come from the
// lively model (a battery of 3.85 V at the start, gas in the noise around zero before the
// first event, a temperature about 23 degrees), not from the fixed readings of the tests'
// detector (3.70 V).
#include "SgdtoolRun.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(SgdtoolDemo, GasLogReadsTheLivelyDetector) {
    QProcess p;
    testsupport::prepareSgdtool(p, testsupport::freshTempDir());
    testsupport::startSgdtool(p, {QStringLiteral("--demo"), QStringLiteral("gas-log"),
                                  QStringLiteral("--seconds"), QStringLiteral("2.5")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QRegularExpression sample(
        QStringLiteral("^t=\\S+ gas=(-?\\d+\\.\\d) adc=\\d+ status=01 alarm=00 "
                       "battery=(\\d\\.\\d\\d) temperature=(\\d+\\.\\d)$"));
    int lines = 0;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("t="))) continue;
        ++lines;
        const QRegularExpressionMatch m = sample.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_LE(std::abs(m.captured(1).toDouble()), 0.2) << line.toStdString();
        EXPECT_EQ(m.captured(2), QStringLiteral("3.85"));
        EXPECT_NEAR(m.captured(3).toDouble(), 23.0, 1.6) << line.toStdString();
    }
    EXPECT_GE(lines, 2) << out.toStdString();
}

// A bump test on the demo detector: the program puts the gas on the sensor when the test asks
// for it and takes it away afterwards, so the test passes with the detector's span gas as its
// peak and the reading clears.
TEST(SgdtoolDemo, BumpTestGetsItsGasFromTheProgram) {
    QProcess p;
    testsupport::prepareSgdtool(p, testsupport::freshTempDir());
    testsupport::startSgdtool(p, {QStringLiteral("--demo"), QStringLiteral("bump-test"),
                                  QStringLiteral("--second-ms"), QStringLiteral("250")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\nresult=PASS\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("\\nt=\\S+ gas=\\S+ alarm=LOW\\n"))))
        << out.toStdString();
}
