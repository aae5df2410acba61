// sgdtool write-config with its read-back and its profile file, against the virtual
// detector: a detector that keeps another value than it acknowledged ends the command
// with a failure naming the field and both values.
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using Result = testsupport::ToolResult;

// Each test gets its own virtual detector, started in SetUp and stopped in TearDown, and its own
// configuration directory, so faults and written values stay within one test.
class WriteVerifyCommand : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    // The two prepends leave the arguments as "--port <detector path> ...", because the second one
    // goes in front of the first.
    Result run(QStringList args) {
        args.prepend(QString::fromStdString(det.slavePath()));
        args.prepend(QStringLiteral("--port"));
        return testsupport::runSgdtool(args, configHome, QString(), 30000);
    }

    // The QFile closes when it goes out of scope at the return, so the text is on disk before the
    // path reaches the tool.
    QString profile(const QByteArray& text) {
        const QString path = testsupport::freshTempDir() + QStringLiteral("/p.ini");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
};

} // namespace

TEST_F(WriteVerifyCommand, AValueKeptOtherwiseFailsWithTheFieldAndBothValues) {
    struct Case {
        const char* name;
        sim::WrongStoreFault fault;
        QStringList args;
        const char* line; // the line naming the field
    };
    // The read values trace from the case names: 12.0 is 120 tenths (0x0078), and the kept 0x0079
    // is 121 tenths, read as 12.1; one day is 86400 seconds, and the kept 86401 is 1.0000116 days,
    // printed as 1.00001.
    const Case cases[] = {
        {"low alarm 12.0 (00 78) kept as 00 79",
         {true, 3, 0x01, -1},
         {"write-config", "lowAlarm=12"},
         "sgdtool: lowAlarm: written 12.0, read 12.1"},
        {"self-test 24 hours (0x18) kept as 0x1C",
         {false, 7, 0x04, -1},
         {"write-config", "testHours=24"},
         "sgdtool: testHours: written 24, read 28"},
        {"hide bump LED set but kept clear",
         {false, 0, 0x02, -1},
         {"write-config", "hideBumpLed=1"},
         "sgdtool: hideBumpLed: written 1, read 0"},
        {"calibration interval 1 day kept a second longer",
         {true, 7, 0x01, -1},
         {"write-config", "calDays=1"},
         "sgdtool: calDays: written 1, read 1.00001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is cleared at the end of each pass, and EXPECT failures do not end the loop,
        // so the next case and the final run start without it.
        det.setWrongStoreFault(c.fault);
        const Result r = run(c.args);
        // The exit code is the status itself, 196, which the message shows again as 0xc4.
        EXPECT_EQ(r.exitCode, 196);
        EXPECT_TRUE(r.err.contains(QStringLiteral("failed with status 196 (0xc4): Not stored as "
                                                  "written: The detector acknowledged the write "
                                                  "but holds other values:")))
            << r.err.toStdString();
        // The appended newline makes the expected line match whole, so a longer value such as
        // "read 12.15" does not pass as "read 12.1".
        EXPECT_TRUE(r.err.contains(QLatin1String(c.line) + QLatin1Char('\n')))
            << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("verified=ok")));
        det.setWrongStoreFault(std::nullopt);
    }
    // The same detector without the fault: verified.
    const Result r = run({QStringLiteral("write-config"), QStringLiteral("lowAlarm=12")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("verified=ok\n"));
}

// highAlarm is given both ways, and the command line's 45.5 is stored; lowAlarm and userId come
// only from the profile and are stored as well.
TEST_F(WriteVerifyCommand, CommandLineValuesWinOverTheProfile) {
    const QString path = profile("[PROFILE]\nhighAlarm=40\nlowAlarm=20\nuserId=PRF\n");
    const Result r = run({QStringLiteral("write-config"), QStringLiteral("--profile"), path,
                          QStringLiteral("highAlarm=45.5")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto gas = det.gasBlock();
    EXPECT_EQ(gas[0], 0x01); // 455 tenths
    EXPECT_EQ(gas[1], 0xC7);
    EXPECT_EQ(gas[2], 0x00); // 200 tenths from the profile
    EXPECT_EQ(gas[3], 0xC8);
    const auto unit = det.unitBlock();
    // Bytes 1 to 6 of the unit block hold the user ID, padded with blanks to six characters.
    EXPECT_EQ(std::string(unit.begin() + 1, unit.begin() + 7), "PRF   ");
}

TEST_F(WriteVerifyCommand, AProfileOutsideTheSensorRowWritesNothing) {
    struct Case {
        QByteArray text;
        const char* message;
    };
    const Case cases[] = {
        {"[PROFILE]\nlowAlarm=101\n",
         "sgdtool: lowAlarm must be from 0 to 100 for the detector's sensor (H2S): 101; nothing "
         "was written"},
        {"[PROFILE]\nhighAlarm=50\nspanGas=100\n", nullptr}, // the limit itself is fine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Frames are cleared per case, so the check below sees only this run.
        det.clearFrames();
        const Result r =
            run({QStringLiteral("write-config"), QStringLiteral("--profile"), profile(c.text)});
        if (c.message == nullptr) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.out, QStringLiteral("verified=ok\nspanGas=100.0\n"));
            const auto gas = det.gasBlock();
            // Span gas is stored at bytes 20 and 21 of the gas block, high byte first: 0x03E8 is
            // 1000.
            EXPECT_EQ(gas[20], 0x03); // 1000 tenths of span gas
            EXPECT_EQ(gas[21], 0xE8);
            continue;
        }
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0), QLatin1String(c.message));
        // With no frames at all this loop checks nothing; it only rules out frames starting with
        // 0x91.
        for (const auto& f : det.frames())
            EXPECT_NE(f[0], 0x91); // nothing written
    }
}

TEST_F(WriteVerifyCommand, AProfileSpanGasBeyondItsLimitsWritesNothing) {
    // Far beyond what the detector's signed tenths hold (5000.0 would wrap to -1553.6).
    const QString file = profile("[PROFILE]\nspanGas=5000\n");
    det.clearFrames();
    const Result r = run({QStringLiteral("write-config"), QStringLiteral("--profile"), file});
    EXPECT_EQ(r.exitCode, 2);
    // Unlike a sensor-range refusal, this message names the profile file and gives the fixed range
    // 0 to 100, with no sensor.
    EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("sgdtool: ") + file +
                  QStringLiteral(": spanGas must be a number from 0 to 100: 5000"));
    for (const auto& f : det.frames())
        EXPECT_NE(f[0], 0x91); // nothing written
}
