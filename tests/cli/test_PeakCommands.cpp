// sgdtool sensor-info and clear-peak against the virtual detector: the line they print, the
// frames they send, a detector that does not answer and arguments that are refused.
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

using Result = testsupport::ToolResult;

// The detector starts with a reading of 125 and alarm 04 on channel 0, printed as peak=12.5, and a
// self-test timer of 72000 with two failures.
class PeakTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(det.start());
        det.setReading(0, {125, 900, 0x01, 0x04});
        det.setSelfTestTimer(72000);
        det.setSelfTestFailures(2);
    }
    void TearDown() override { det.stop(); }

    // Each run gets the detector's port and --no-record before the command, with a 30 s limit.
    Result run(QStringList args) {
        args.prepend(QStringLiteral("--no-record"));
        args.prepend(QString::fromStdString(det.slavePath()));
        args.prepend(QStringLiteral("--port"));
        return testsupport::runSgdtool(args, configHome, QString(), 30000);
    }
    // The frames after the connection's handshakes.
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& f : det.frames())
            if (toHex(f) != "E2 95") out.push_back(toHex(f));
        return out;
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
};

} // namespace

TEST_F(PeakTool, SensorInfoPrintsPeakAlarmAndSelfTest) {
    const Result r = run({QStringLiteral("sensor-info")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("peak=12.5 alarm=04 selfTestTimer=72000 selfTestFails=2\n"));
    // One 2F query, then the session end E3.
    EXPECT_EQ(frames(), (std::vector<std::string>{"2F 00 DD", "E3 00 A1"}));
}

TEST_F(PeakTool, ClearPeakClearsThenReadsAgain) {
    ASSERT_EQ(run({QStringLiteral("sensor-info")}).exitCode, 0);
    // After the clear the peak reads back as 3.0 from this new reading; the frames of the first
    // run are cleared so only clear-peak's are compared.
    det.setReading(0, {30, 830, 0x01, 0x00});
    det.clearFrames();
    const Result r = run({QStringLiteral("clear-peak")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("peak=3.0 alarm=00 selfTestTimer=72000 selfTestFails=2\n"));
    // Clear-peak sends 50 and 44 first, then reads back with the same 2F query and session end as
    // sensor-info.
    EXPECT_EQ(frames(), (std::vector<std::string>{"50 00 32", "44 00 46", "2F 00 DD", "E3 00 A1"}));
}

TEST_F(PeakTool, FailuresAndRefusedArguments) {
    // A silent detector gives status 162 and a refused clear gives 176; neither prints a result
    // line.
    det.setFault(0x2F, {sim::FaultKind::Silence, -1, 0, {}});
    Result r = run({QStringLiteral("sensor-info")});
    EXPECT_EQ(r.exitCode, 162);
    EXPECT_TRUE(r.out.isEmpty());
    det.setFault(0x44, {sim::FaultKind::Refuse, -1, 0, {}});
    r = run({QStringLiteral("clear-peak")});
    EXPECT_EQ(r.exitCode, 176);
    EXPECT_TRUE(r.out.isEmpty());

    det.clearFrames();
    // Any extra argument is refused with status 2; the frames cleared above show the port was
    // never opened for these runs.
    for (const char* command : {"sensor-info", "clear-peak"}) {
        r = run({QString::fromLatin1(command), QStringLiteral("now")});
        EXPECT_EQ(r.exitCode, 2) << command;
    }
    EXPECT_TRUE(det.frames().empty()) << "no port was opened";
}
