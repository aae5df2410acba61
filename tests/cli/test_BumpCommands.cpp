// sgdtool bump-test against the virtual detector with shortened seconds (--second-ms): the
// lines printed, the exit status of a pass, a fail and a cancel, what reaches the detector,
// the record and the certificate, and the arguments refused before a port is opened.
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using Result = testsupport::ToolResult;

// Each test gets a fresh fixture, so the detector, its recorded frames and both temporary folders
// start empty; SetUp must start the detector before any run can be pointed at its port.
class BumpCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    // The arguments arrive by value so they can be prepended; after the three prepends the tool
    // runs as "--port <detector> bump-test <args>".
    void Start(QProcess& p, QStringList args) {
        testsupport::prepareSgdtool(p, configHome, dataHome);
        args.prepend(QStringLiteral("bump-test"));
        args.prepend(QString::fromStdString(det.slavePath()));
        args.prepend(QStringLiteral("--port"));
        testsupport::startSgdtool(p, args);
        ASSERT_TRUE(p.waitForStarted());
    }
    Result Run(const QStringList& args) {
        QProcess p;
        Start(p, args);
        // Waiting up to sixty seconds is only an expectation, so a hung run still returns its
        // partial output for the checks that follow.
        EXPECT_TRUE(p.waitForFinished(60000));
        return testsupport::toolResult(p);
    }
    // Counts how many frames the detector received that equal the given hex text exactly, compared
    // with toHex's spacing.
    int Count(const std::string& frame) const {
        int n = 0;
        for (const auto& f : det.frames())
            n += testsupport::toHex(f) == frame;
        return n;
    }
    // The bump test record kept in the TARVISK folder under the data home given to the tool.
    QByteArray record() const {
        return testsupport::readFile(dataHome + QStringLiteral("/TARVISK/bumptests.csv"));
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
    QString dataHome = testsupport::freshTempDir();
};

// One sample line: whole seconds, a reading in tenths that may be negative, and the alarm as LOW,
// HIGH or "-".
const QRegularExpression
    kSampleLine(QStringLiteral("^t=\\d+ gas=-?\\d+\\.\\d alarm=(LOW|HIGH|-)$"));

} // namespace

// The gas stays near the sensor long enough for an alarm; with seconds shortened to 50 ms the run
// passes and also writes a certificate.
TEST_F(BumpCommandsTest, PassPrintsReadingsVerdictPeakAndCertificate) {
    // 25.0 ppm on the sensor after 300 ms, risen over 200 ms, held 3 s, gone over 200 ms.
    det.bumpGas(250, 300, 200, 3000, 200);
    const QString pdf = testsupport::freshTempDir() + QStringLiteral("/bump.pdf");
    const Result r = Run({QStringLiteral("--second-ms"), QStringLiteral("50"),
                          QStringLiteral("--certificate"), pdf});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(kSampleLine.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("t=0 gas=")));
    // indexOf gives -1 when the verdict is missing; requiring more than zero also ensures a sample
    // line sits before it.
    const int result = static_cast<int>(lines.indexOf(QStringLiteral("result=PASS")));
    ASSERT_GT(result, 0) << r.out.toStdString();
    // The last sample before the verdict must already show an alarm, since a pass needs one.
    EXPECT_TRUE(lines[result - 1].endsWith(QStringLiteral("alarm=LOW")) ||
                lines[result - 1].endsWith(QStringLiteral("alarm=HIGH")));
    const QRegularExpression peak(QStringLiteral("^peak=(\\d+\\.\\d) response=(\\d+\\.\\d)$"));
    const auto m = peak.match(lines[result + 1]);
    ASSERT_TRUE(m.hasMatch()) << lines[result + 1].toStdString();
    // The peak cannot exceed the 25.0 applied, and it must be at least 10.0.
    EXPECT_GE(m.captured(1).toDouble(), 10.0) << "at or above the low alarm";
    EXPECT_LE(m.captured(1).toDouble(), 25.0);
    EXPECT_TRUE(lines.contains(QStringLiteral("certificate=") + pdf));
    EXPECT_TRUE(testsupport::readFile(pdf).startsWith("%PDF"));
    // A pass sends this frame exactly once, and the frame counted on a fail is never sent.
    EXPECT_EQ(Count("46 00 44"), 1);
    EXPECT_EQ(Count("45 00 47"), 0);
    EXPECT_EQ(testsupport::toHex(det.frames().back()), "E3 00 A1");
    const QByteArray rec = record();
    // The record file holds exactly two lines after this single run.
    EXPECT_EQ(rec.count('\n'), 2);
    EXPECT_TRUE(rec.contains(",PASS,alarm,0,")) << rec.toStdString();
}

// No gas is applied, so no alarm comes; with a limit of 10 the final sample is t=10 at 0.0, the
// peak stays 0.0 and there is no response time.
TEST_F(BumpCommandsTest, NoAlarmFailsWithItsReasonAndExitOne) {
    const Result r = Run({QStringLiteral("--second-ms"), QStringLiteral("20"),
                          QStringLiteral("--limit"), QStringLiteral("10")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("\nresult=FAIL reason=No low alarm within the time limit\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\npeak=0.0 response=-\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nt=10 gas=0.0 alarm=-\n")));
    EXPECT_EQ(Count("45 00 47"), 1);
    EXPECT_EQ(Count("46 00 44"), 0);
    EXPECT_TRUE(record().contains(",FAIL,no alarm,"));
}

TEST_F(BumpCommandsTest, ResponseAboveTheToleranceFails) {
    // 60.0 lies outside 22.5 to 27.5, which is 25 plus or minus 10 percent, so the run fails.
    det.bumpGas(600, 0, 0, 5000, 100); // 60.0 against 25.0 +-10 percent
    const Result r =
        Run({QStringLiteral("--second-ms"), QStringLiteral("20"), QStringLiteral("--gas"),
             QStringLiteral("25"), QStringLiteral("--tolerance"), QStringLiteral("10")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("\nresult=FAIL reason=The response lies above the tolerance\n")))
        << r.out.toStdString();
    EXPECT_EQ(Count("45 00 47"), 1);
    EXPECT_TRUE(record().contains(",FAIL,above tolerance,"));
}

// SIGTERM arrives mid-run: the process exits 1, prints no verdict, sends neither verdict frame and
// records nothing.
TEST_F(BumpCommandsTest, InterruptCancelsAndNothingIsRecorded) {
    QProcess p;
    Start(p, {QStringLiteral("--second-ms"), QStringLiteral("100")});
    QByteArray seen;
    const auto reading = [&] { return seen.contains("\nt=2 "); };
    // Reads output until a line starting "t=2 " appears, or until twenty seconds pass with no new
    // output.
    while (!reading() && p.waitForReadyRead(20000))
        seen += p.readAllStandardOutput();
    ASSERT_TRUE(reading()) << seen.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    seen += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_FALSE(seen.contains("result=")) << seen.toStdString();
    EXPECT_EQ(Count("45 00 47"), 0);
    EXPECT_EQ(Count("46 00 44"), 0);
    // Even when cancelled, the last frame matches the one that ends a pass.
    EXPECT_EQ(testsupport::toHex(det.frames().back()), "E3 00 A1");
    EXPECT_TRUE(record().isEmpty());
}

// Each bad argument set must exit 2; the empty frame list shows the port was never used for any of
// them.
TEST_F(BumpCommandsTest, BadArgumentsAreRefusedBeforeThePortOpens) {
    for (const QStringList& args :
         {QStringList{QStringLiteral("--gas")},
          QStringList{QStringLiteral("--gas"), QStringLiteral("x")},
          QStringList{QStringLiteral("--gas"), QStringLiteral("3276.8")},
          QStringList{QStringLiteral("--limit"), QStringLiteral("0")},
          QStringList{QStringLiteral("--tolerance"), QStringLiteral("101")},
          QStringList{QStringLiteral("--second-ms"), QStringLiteral("0")},
          QStringList{QStringLiteral("--what")}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(u' ').toStdString();
    }
    EXPECT_TRUE(det.frames().empty());
}

TEST_F(BumpCommandsTest, UnwritableRecordExitsThreeAfterAPass) {
    // The data folder is a file: the record cannot be written.
    const QString blocked = testsupport::freshTempDir() + QStringLiteral("/file");
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Set before Run because Start passes dataHome to the tool; the TARVISK folder cannot be made
    // under a plain file.
    dataHome = blocked;
    det.bumpGas(250, 0, 0, 3000, 100);
    const Result r = Run({QStringLiteral("--second-ms"), QStringLiteral("20")});
    // The test itself passes and says so, but the failed write of the record gives exit 3 and an
    // error naming the file.
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("result=PASS")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("bumptests.csv")));
}
