// sgdtool alarm-test against the virtual detector: alarm=HIGH and exit 0 only when the
// detector raised its high alarm and simulation off was confirmed; a detector that does not
// raise it, a value not above the high alarm, command lines that cannot be used, and a
// detector gone for good (standard error says it may still show simulated gas).
#include "RuleChecksum.h"
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using Result = testsupport::ToolResult;

// Each test gets a freshly started virtual detector and its own config and data folders, so
// settings written by one test never reach another.
class AlarmTestCommand : public ::testing::Test {
  protected:
    // A detector that fails to start aborts the test here, before any sgdtool run.
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    // The arguments are taken by value because "--port <slave path>" is put in front of them, so
    // every command goes to this test's detector. Closing standard input means nothing can wait on
    // an answer typed in. The three-minute wait leaves room for runs that retry.
    Result Run(QStringList args) {
        QProcess p;
        testsupport::prepareSgdtool(p, configHome, dataHome);
        args.prepend(QString::fromStdString(det.slavePath()));
        args.prepend(QStringLiteral("--port"));
        testsupport::startSgdtool(p, args);
        EXPECT_TRUE(p.waitForStarted());
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(180000));
        return testsupport::toolResult(p);
    }
    // The high alarm is stored in tenths, high byte first, in the first two bytes of the gas
    // block. For example, 200 gives 0x00 and 0xC8, which the tool prints as high-alarm=20.0.
    void SetHighAlarm(uint16_t tenths) {
        auto gas = det.gasBlock();
        gas[0] = static_cast<uint8_t>(tenths >> 8);
        gas[1] = static_cast<uint8_t>(tenths);
        det.setGasBlock(gas);
    }
    // The index of each simulation frame, in the order the detector received them.
    std::vector<int> Indexes() const {
        std::vector<int> out;
        for (const auto& f : det.simulationFrames())
            out.push_back(f.index);
        return out;
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
    QString dataHome = testsupport::freshTempDir();
};

} // namespace

// With the high alarm at 20.0 and no --value given, the tool simulates 22.0. That value is 220 in
// the second simulation frame. The last frame carries index 3, after which the detector must
// report simulation off.
TEST_F(AlarmTestCommand, HighAlarmRaisedPassesAndSwitchesOff) {
    SetHighAlarm(200);
    const Result r = Run({QStringLiteral("alarm-test")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("value=22.0"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("high-alarm=20.0"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("alarm=HIGH"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("simulation=off"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("result=PASSED"))) << r.out.toStdString();
    // Without a terminal nobody was asked.
    EXPECT_FALSE(r.out.contains(QStringLiteral("confirmed="))) << r.out.toStdString();
    ASSERT_FALSE(det.simulationFrames().empty());
    EXPECT_EQ(det.simulationFrames()[1].value, 220);
    EXPECT_EQ(Indexes().back(), 3);
    EXPECT_FALSE(det.simulationOn());
}

TEST_F(AlarmTestCommand, NoHighAlarmWithinTheSecondsFails) {
    SetHighAlarm(150);
    // setFault makes the detector answer 0x20 requests with this fixed frame, its checksum
    // appended by ruleChecksum. The test relies on that answer to keep the high alarm from being
    // reported.
    std::vector<uint8_t> reply = {0x20, 0xA5, 0x00, 0x33, 0x03, 0x01, 0x00};
    reply.push_back(testsupport::ruleChecksum(reply));
    det.setFault(0x20, {sim::FaultKind::Reply, -1, 0, reply});
    QElapsedTimer took;
    took.start();
    const Result r = Run({QStringLiteral("alarm-test"), QStringLiteral("--seconds"),
                          QStringLiteral("2"), QStringLiteral("--value"), QStringLiteral("16.5")});
    // The run lasts at least the two seconds given by --seconds before it ends with no-alarm.
    EXPECT_GE(took.elapsed(), 2000);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("alarm=none"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("alarm=HIGH"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("ended=no-alarm"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("t=0.0"))) << r.out.toStdString();
    // The frames sent have indexes 1, then 4, then 3.
    EXPECT_EQ(Indexes(), (std::vector<int>{1, 4, 3}));
}

// A value of 15 against a high alarm of 15.0 is equal, not above. The run is refused with exit 1,
// and not a single simulation frame is sent.
TEST_F(AlarmTestCommand, ValueNotAboveTheHighAlarmSimulatesNothing) {
    SetHighAlarm(150);
    const Result r =
        Run({QStringLiteral("alarm-test"), QStringLiteral("--value"), QStringLiteral("15")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("must be above the high alarm")))
        << r.err.toStdString();
    EXPECT_TRUE(det.simulationFrames().empty());
}

TEST_F(AlarmTestCommand, CommandLinesThatCannotBeUsedSendNothing) {
    // Each pair is an option with a value that cannot be used. Every one must end with exit 2 and
    // a usage text.
    const char* bad[][2] = {
        {"--value", "abc"}, {"--value", "0"},      {"--value", "3276.8"}, {"--seconds", "0"},
        {"--seconds", "x"}, {"--seconds", "3601"}, {"--colour", "red"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b[0]) + " " + b[1]);
        const Result r = Run(
            {QStringLiteral("alarm-test"), QString::fromLatin1(b[0]), QString::fromLatin1(b[1])});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage:"))) << r.err.toStdString();
    }
    // --value given without a value also gives exit 2. The empty frame list then shows that none
    // of these runs sent anything to the detector.
    const Result r = Run({QStringLiteral("alarm-test"), QStringLiteral("--value")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(det.frames().empty());
}

TEST_F(AlarmTestCommand, DetectorGoneForGoodSaysItMayStillShowSimulatedGas) {
    SetHighAlarm(150);
    std::vector<uint8_t> reply = {0x20, 0xA5, 0x00, 0x33, 0x03, 0x01, 0x00};
    reply.push_back(testsupport::ruleChecksum(reply));
    det.setFault(0x20, {sim::FaultKind::Reply, -1, 0, reply});
    // The process is started by hand rather than through Run, because its output must be read
    // while it is still running.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
    p.start(QStringLiteral(SGDTOOL_PATH),
            {QStringLiteral("--port"), QString::fromStdString(det.slavePath()),
             QStringLiteral("alarm-test"), QStringLiteral("--seconds"), QStringLiteral("600")});
    ASSERT_TRUE(p.waitForStarted());
    p.closeWriteChannel();
    QByteArray out;
    // Standard output is read until a "t=" line shows the simulation is under way. Each wait lasts
    // up to 30 seconds.
    while (!out.contains("t=") && p.waitForReadyRead(30000))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains("t=")) << out.toStdString();
    // The detector is taken off the cradle while it simulates: nothing it is sent is heard.
    QElapsedTimer took;
    took.start();
    // The detector is taken away only now, and the elapsed time is measured from this point.
    det.takeAway();
    ASSERT_TRUE(p.waitForFinished(180000));
    out += p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_FALSE(out.contains("alarm=HIGH")) << out.toStdString();
    EXPECT_TRUE(out.contains("simulation=unconfirmed")) << out.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("may still show simulated gas"))) << err.toStdString();
    // Off was retried for its 30 seconds before giving up.
    EXPECT_GE(took.elapsed(), 30000);
    // Simulation is still on, because no request to switch it off reached the detector.
    EXPECT_TRUE(det.simulationOn());
}
