// sgdtool against the virtual detector, as a technician would run it.
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>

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

namespace {

// A sound image file of `version` (type 1, from firmware 2.0 and hardware 3), its CRC
// computed bit by bit here. `damage` changes a body byte after the CRC was set.
QString imageFile(uint8_t version, bool damage = false) {
    QByteArray img(32768, '\0');
    for (int i = 0; i < img.size(); ++i)
        img[i] = static_cast<char>((i * 13) ^ (i >> 8));
    img[2] = 1;
    img[3] = static_cast<char>(version);
    img[5] = 20;
    img[6] = 3;
    uint16_t crc = 0;
    for (int i = 128; i < img.size(); ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(img[i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    img[12] = static_cast<char>(crc >> 8);
    img[13] = static_cast<char>(crc);
    if (damage) img[5000] = static_cast<char>(img[5000] ^ 0x40);
    const QString name = testsupport::freshTempDir() + QStringLiteral("/fw.img");
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(img);
    return name;
}

} // namespace

TEST_F(SgdtoolTest, FirmwareInfo) {
    Result r = run({QStringLiteral("firmware-info"), imageFile(24)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("version=2.4\nmin-firmware=2.0\nmin-hardware=003\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("check=ok\n")));

    r = run({QStringLiteral("firmware-info"), imageFile(24, true)});
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(r.out.contains(QStringLiteral("version=2.4\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("crc-computed=")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("check=failed with status 130 (0x82)")));

    r = run({QStringLiteral("firmware-info"), QStringLiteral("/no/such/file.img")});
    EXPECT_EQ(r.exitCode, 128);
    EXPECT_FALSE(r.out.contains(QStringLiteral("version=")));
    EXPECT_TRUE(det.frames().empty()) << "no port is opened for an image check";
}

TEST_F(SgdtoolTest, FirmwareUpgrade) {
    sim::Identity id = det.identity();
    id.sw = 23;
    det.setIdentity(id);
    // A damaged image is refused before the detector is asked anything.
    Result r = run({QStringLiteral("firmware"), imageFile(30, true)});
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(det.frames().empty());

    // An older image needs --yes.
    r = run({QStringLiteral("firmware"), imageFile(22)});
    EXPECT_EQ(r.exitCode, 132);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--yes")));
    for (const auto& f : det.frames())
        EXPECT_NE(f[0], 0x10) << "no start command";

    r = run({QStringLiteral("firmware"), imageFile(22), QStringLiteral("--yes")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("firmware=2.2\n")));
    EXPECT_EQ(r.err.count(QStringLiteral("block ")), 16) << "a line per 16 blocks";
    EXPECT_TRUE(r.err.contains(QStringLiteral("block 256/256\n")));
    EXPECT_EQ(det.identity().sw, 22);
}

TEST_F(SgdtoolTest, FirmwareInterruptedActsAsCancel) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
    p.start(QStringLiteral(SGDTOOL_PATH),
            {QStringLiteral("--port"), QString::fromStdString(det.slavePath()),
             QStringLiteral("firmware"), imageFile(24)});
    p.setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains("block 32/256") && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 134) << err.toStdString();
    EXPECT_TRUE(err.contains("incomplete"));
    int blocks = 0;
    for (const auto& f : det.frames())
        blocks += f[0] == 0x91;
    EXPECT_GE(blocks, 32);
    EXPECT_LT(blocks, 256);
    for (const auto& f : det.frames())
        EXPECT_NE(f[0], 0x11) << "no execute";
}
