// sgdtool against the virtual detector, as a technician would run it.
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Result {
    int exitCode = -1;
    QString out, err;
};

class SgdtoolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    Result run(QStringList args, const QString& port = QString()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR)); // Language/ is found here
        args.prepend(port.isEmpty() ? QString::fromStdString(det.slavePath()) : port);
        args.prepend(QStringLiteral("--port"));
        p.start(QStringLiteral(SGDTOOL_PATH), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    sim::VirtualDetector det;
    QString configHome = testsupport::freshTempDir();
};

} // namespace

TEST_F(SgdtoolTest, IdentityAndConfiguration) {
    Result r = run({QStringLiteral("identity")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("serial=KS12345678\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("firmware=2.3\n")));

    r = run({QStringLiteral("read-config")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptGasTypeLabel=H2S\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptVersionLabel=  FW = 2.3,    HW = 005\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("gas.mAlarmHigh=150\n")));
}

TEST_F(SgdtoolTest, WrittenSettingsAreReadBack) {
    Result r = run({QStringLiteral("write-config"), QStringLiteral("highAlarm=20.5"),
                    QStringLiteral("lowAlarm=5"), QStringLiteral("userId=xy-1"),
                    QStringLiteral("display=1"), QStringLiteral("calDays=365")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({QStringLiteral("read-config")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptHighAlarmSpin=20.5\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptLowAlarmSpin=5.0\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptIDEdit=XY-1\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptCalIntervalSpin=365\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("unit.mUnitFlags=5\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("gas.mCalInterval=31536000\n")));
}

TEST_F(SgdtoolTest, RefusedInputSendsNothing) {
    struct Case {
        QStringList args;
    };
    const Case cases[] = {
        {{QStringLiteral("write-config"), QStringLiteral("highAlarm=9.9"),
          QStringLiteral("lowAlarm=10")}},
        {{QStringLiteral("write-config"), QStringLiteral("colour=red")}},
        {{QStringLiteral("write-config"), QStringLiteral("testHours=500")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        det.clearFrames();
        const Result r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        for (const auto& f : det.frames())
            EXPECT_NE(f[0], 0x91); // nothing written
    }
}

TEST_F(SgdtoolTest, ExitStatusOfFailures) {
    Result r = run({QStringLiteral("identity")}, QStringLiteral("/dev/no-such-cradle"));
    EXPECT_EQ(r.exitCode, 161);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Error accessing specified device (Error: 2) ")));

    det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    r = run({QStringLiteral("identity")});
    EXPECT_EQ(r.exitCode, 160);
}

TEST_F(SgdtoolTest, EventReportAndDumps) {
    const QString dir = testsupport::freshTempDir();
    Result r = run(
        {QStringLiteral("event-log"), QStringLiteral("--csv"), dir + QStringLiteral("/ev.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(testsupport::readFile(dir + QStringLiteral("/ev.csv")).startsWith("SEP=,\r\n****"));

    r = run({QStringLiteral("eeprom-dump"), dir + QStringLiteral("/ee.csv")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/ee.csv")).count("\r\n"), 17);

    r = run({QStringLiteral("df-read")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("records=")));
}
