// sgdtool against the virtual detector, as a technician would run it.
#include "FirmwareImages.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <vector>

#include <csignal>

namespace {

// What one sgdtool run left: its exit code and its standard output and error, each decoded as
// UTF-8.
struct Result {
    int exitCode = -1;
    QString out, err;
};

// Each test has a started virtual detector and its own configuration directory; run() points
// sgdtool at both.
class SgdtoolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(det.start()); }
    void TearDown() override { det.stop(); }

    // Runs sgdtool with --port `port` (the virtual detector when empty; no --port at all
    // when `port` is "-") under the locale `locale`.
    Result run(QStringList args, const QString& port = QString(),
               const QString& locale = QStringLiteral("C.UTF-8")) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        // LC_ALL fixes the locale, C.UTF-8 unless a test asks for another, so number formats do
        // not depend on the machine.
        env.insert(QStringLiteral("LC_ALL"), locale);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR)); // Language/ is found here
        // With "-" the port is left out, so sgdtool must find a cradle on its own.
        if (port != QLatin1String("-")) {
            args.prepend(port.isEmpty() ? QString::fromStdString(det.slavePath()) : port);
            args.prepend(QStringLiteral("--port"));
        }
        p.start(QStringLiteral(SGDTOOL_PATH), args);
        // EXPECT rather than ASSERT, because this function returns a value, which gtest's ASSERT
        // macros do not allow.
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
    // The serial and firmware 2.3 are the virtual detector's own identity, which this test leaves
    // unchanged.
    EXPECT_TRUE(r.out.contains(QStringLiteral("serial=KS12345678\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("firmware=2.3\n")));

    r = run({QStringLiteral("read-config")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptGasTypeLabel=H2S\n")));
    // The label is compared with its blanks, so any change in padding fails.
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptVersionLabel=  FW = 2.3,    HW = 005\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("gas.mAlarmHigh=150\n")));
}

TEST_F(SgdtoolTest, WrittenSettingsAreReadBack) {
    Result r = run({QStringLiteral("write-config"), QStringLiteral("highAlarm=20.5"),
                    QStringLiteral("lowAlarm=5"), QStringLiteral("userId=xy-1"),
                    QStringLiteral("display=1"), QStringLiteral("calDays=365")});
    // ASSERT, so read-config is not run after a failed write.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({QStringLiteral("read-config")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptHighAlarmSpin=20.5\n")))
        << r.out.toStdString();
    // lowAlarm=5 reads back as 5.0, with one decimal.
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptLowAlarmSpin=5.0\n")));
    // userId is written in lowercase and read back as XY-1.
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptIDEdit=XY-1\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("UserOptCalIntervalSpin=365\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("unit.mUnitFlags=5\n")));
    // calDays 365 is kept in seconds: 365 × 86400 = 31536000.
    EXPECT_TRUE(r.out.contains(QStringLiteral("gas.mCalInterval=31536000\n")));
}

// A command line that cannot be understood: one line saying what is wrong, then the usage,
// exit status 2, and the port is never opened (the detector receives not even a handshake).
TEST_F(SgdtoolTest, CommandLineFaultsOpenNothing) {
    struct Case {
        QStringList args;
        const char* message;
    };
    // 6553.5 is 65535 tenths, the largest value two bytes hold; the narrower range of the
    // detector's sensor is judged only once the detector is read, as in the next test.
    const Case cases[] = {
        {{}, "no command given"},
        {{"--bogus", "identity"}, "unknown option: --bogus"},
        {{"--port"}, "--port needs a PATH"},
        {{"idenity"}, "unknown command: idenity"},
        {{"identity", "extra"}, "unexpected argument: extra"},
        {{"ports", "all"}, "unexpected argument: all"},
        {{"sensor"}, "sensor needs a MODE (0 gas, 1 temperature, 2 battery)"},
        {{"sensor", "x"}, "sensor MODE must be a number from 0 to 14: x"},
        {{"sensor", "15"}, "sensor MODE must be a number from 0 to 14: 15"},
        {{"sensor", "1", "2"}, "unexpected argument: 2"},
        {{"eeprom-dump"}, "eeprom-dump needs a FILE"},
        {{"reset"}, "reset needs a MODE (20, 26 power down, 27, 28, 29)"},
        {{"reset", "abc"}, "reset MODE must be 20, 26, 27, 28 or 29: abc"},
        {{"reset", "21"}, "reset MODE must be 20, 26, 27, 28 or 29: 21"},
        {{"power-down", "now"}, "unexpected argument: now"},
        {{"log-reset", "1"}, "unexpected argument: 1"},
        {{"write-config"}, "write-config needs at least one NAME=VALUE or --profile FILE"},
        {{"write-config", "--profile"}, "--profile needs a FILE"},
        {{"write-config", "--profile", "/no/such.ini"}, "/no/such.ini: no such file"},
        {{"write-config", "spanGas=101"}, "spanGas must be a number from 0 to 100: 101"},
        {{"write-config", "highAlarm"}, "expected NAME=VALUE: highAlarm"},
        {{"write-config", "=5"}, "expected NAME=VALUE: =5"},
        {{"write-config", "colour=red"}, "unknown setting: colour"},
        {{"write-config", "highAlarm=abc"}, "highAlarm must be a number from 0 to 6553.5: abc"},
        {{"write-config", "highAlarm=nan"}, "highAlarm must be a number from 0 to 6553.5: nan"},
        {{"write-config", "lowAlarm=inf"}, "lowAlarm must be a number from 0 to 6553.5: inf"},
        {{"write-config", "lowAlarm=-1"}, "lowAlarm must be a number from 0 to 6553.5: -1"},
        {{"write-config", "testHours=500"}, "testHours must be a whole number from 8 to 168: 500"},
        {{"write-config", "calDays=1.5"}, "calDays must be a whole number from 0 to 365: 1.5"},
        {{"write-config", "display=3"}, "display must be a whole number from 0 to 2: 3"},
        {{"write-config", "hideBumpLed=yes"},
         "hideBumpLed must be a whole number from 0 to 1: yes"},
        {{"write-config", "userId=ABCDEFG"},
         "userId must be up to 6 letters, digits, \"-\" or blanks: ABCDEFG"},
        {{"write-config", "userId=A/B"},
         "userId must be up to 6 letters, digits, \"-\" or blanks: A/B"},
        {{"write-config", "calDays=7", "bumpDays"}, "expected NAME=VALUE: bumpDays"},
        {{"event-log", "--csv"}, "--csv needs a FILE"},
        {{"event-log", "report.csv"}, "unexpected argument: report.csv"},
        {{"df-read", "--csv"}, "--csv needs a FILE"},
        {{"df-read", "--csv", "a.csv", "b.csv"}, "unexpected argument: b.csv"},
    };
    // Frames are cleared per case, so an empty list afterwards belongs to this run alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        det.clearFrames();
        const Result r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // Only the first line is compared, and the tool prefixes it with "sgdtool: ".
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0),
                  QStringLiteral("sgdtool: ") + QString::fromUtf8(c.message));
        EXPECT_TRUE(r.err.contains(QStringLiteral("\nusage: sgdtool [--port PATH]")))
            << r.err.toStdString();
        // Nothing goes to standard output on a refused command line.
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(det.frames().empty());
    }

    // A file named on a refused command line is not created.
    const QString file = testsupport::freshTempDir() + QStringLiteral("/dump.csv");
    // Each command line names a valid file and then one argument too many; the same path serves
    // all three, because none of them may create it.
    for (const QStringList& args :
         {QStringList{"eeprom-dump", file, "extra"}, QStringList{"df-read", "--csv", file, "extra"},
          QStringList{"event-log", "--csv", file, "extra"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(run(args).exitCode, 2);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    EXPECT_TRUE(det.frames().empty());
}

// Settings that only the detector's configuration can judge: nothing is written.
TEST_F(SgdtoolTest, RefusedSettingsWriteNothing) {
    // message holds the whole first line, since the order refusal has no "sgdtool: " prefix while
    // the range refusals do. With both levels at 150 there is no order refusal, and only highAlarm
    // is named, though lowAlarm is out of range too.
    struct Case {
        QStringList args;
        const char* message; // first line of the error output
    };
    // The virtual detector has the built-in H2S sensor: alarm levels from 0 to 100.
    const Case cases[] = {
        {{"write-config", "highAlarm=9.9", "lowAlarm=10"},
         "The high alarm is lower than the low alarm. Correct the alarm levels and write again."},
        {{"write-config", "highAlarm=500"},
         "sgdtool: highAlarm must be from 0 to 100 for the detector's sensor (H2S): 500; nothing "
         "was written"},
        {{"write-config", "highAlarm=100.1"},
         "sgdtool: highAlarm must be from 0 to 100 for the detector's sensor (H2S): 100.1; "
         "nothing was written"},
        {{"write-config", "lowAlarm=150", "highAlarm=150"},
         "sgdtool: highAlarm must be from 0 to 100 for the detector's sensor (H2S): 150; nothing "
         "was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        det.clearFrames();
        const Result r = run(c.args);
        // Exit status 2, as for a malformed command line, though here the detector was already
        // read.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(c.message));
        ASSERT_FALSE(det.frames().empty()); // the configuration was read
        for (const auto& f : det.frames())
            EXPECT_NE(f[0], 0x91); // nothing written
    }

    // The limits themselves are accepted.
    Result r = run({QStringLiteral("write-config"), QStringLiteral("highAlarm=100"),
                    QStringLiteral("lowAlarm=0")});
    // The range ends themselves pass: 100 is stored as 1000 tenths and 0 as 0.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({QStringLiteral("read-config")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("gas.mAlarmHigh=1000\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("gas.mAlarmLow=0\n")));
}

TEST_F(SgdtoolTest, ExitStatusOfFailures) {
    // A port path that does not exist fails with 161, and the text carries the system's error
    // number.
    Result r = run({QStringLiteral("identity")}, QStringLiteral("/dev/no-such-cradle"));
    EXPECT_EQ(r.exitCode, 161);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Error accessing specified device (Error: 2) ")));

    // Silence on 0xE2, the handshake, gives 160, while silence on 0xA0 gives 162 in a later test.
    det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    r = run({QStringLiteral("identity")});
    EXPECT_EQ(r.exitCode, 160);
}

TEST_F(SgdtoolTest, EventReportAndDumps) {
    const QString dir = testsupport::freshTempDir();
    Result r = run(
        {QStringLiteral("event-log"), QStringLiteral("--csv"), dir + QStringLiteral("/ev.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The event report begins with a SEP=, line and uses CRLF line ends.
    EXPECT_TRUE(testsupport::readFile(dir + QStringLiteral("/ev.csv")).startsWith("SEP=,\r\n****"));

    r = run({QStringLiteral("eeprom-dump"), dir + QStringLiteral("/ee.csv")});
    EXPECT_EQ(r.exitCode, 0);
    // Only CRLF pairs are counted, so lines ending in a bare newline would not add to the 17.
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/ee.csv")).count("\r\n"), 17);

    r = run({QStringLiteral("df-read")});
    EXPECT_EQ(r.exitCode, 0);
    // Without --csv the record count goes to standard output.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("records=")));
}

// A failure names its status, the window's texts for it in the current language, and for a
// missing cradle how to go on.
TEST_F(SgdtoolTest, FailureSaysWhatTheStatusMeans) {
    // Silence on 0xA0, the identity request sent after the handshake, gives 162.
    det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
    Result r = run({QStringLiteral("identity")});
    EXPECT_EQ(r.exitCode, 162);
    // The whole standard error is compared: one line with the status in decimal and hex, then the
    // English text.
    EXPECT_EQ(r.err, QStringLiteral("failed with status 162 (0xa2): Failed: The detector did not "
                                    "reply.\n"));

    // German is the fifth language of the list.
    QDir().mkpath(configHome + QStringLiteral("/TARVISK"));
    // The settings file sits under XDG_CONFIG_HOME, which run() sets to configHome.
    QFile ini(configHome + QStringLiteral("/TARVISK/KESTRA.INI"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[SET]\nLANGUAGE=4\n");
    ini.close();
    r = run({QStringLiteral("identity")});
    EXPECT_EQ(r.exitCode, 162);
    EXPECT_EQ(r.err, QString::fromUtf8("failed with status 162 (0xa2): Fehlgeschlagen: Das Gerät "
                                       "hat nicht geantwortet.\n"));
    // Removing the file puts the no-cradle run below back in English.
    ASSERT_TRUE(QFile::remove(ini.fileName()));

    // Without a cradle (only where this machine has no bridge of its own).
    if (!run({QStringLiteral("ports")}, QStringLiteral("-")).out.isEmpty())
        GTEST_SKIP() << "a bridge is connected to this machine";
    // "-" names no port, so sgdtool searches and finds none; the second line tells how to go on.
    r = run({QStringLiteral("identity")}, QStringLiteral("-"));
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err,
              QStringLiteral("failed with status 255 (0xff): No USB cradle found: Check that the "
                             "cradle is connected to the PC.\n"
                             "no cradle was found: plug the cradle in, name its port with --port "
                             "PATH, or try the virtual detector with --demo\n"));
}

// Power Down as the window does it: identity first, no session end after success, an error
// reply reported as 193. A unit reset checks the identity first as well.
TEST_F(SgdtoolTest, PowerDownAndReset) {
    det.setPowerDownMs(0);
    // The first byte of each frame, repeated handshakes folded.
    auto codes = [this] {
        std::vector<int> out;
        for (const auto& f : det.frames())
            if (out.empty() || !(f[0] == 0xE2 && out.back() == 0xE2)) out.push_back(f[0]);
        det.clearFrames();
        return out;
    };
    // Cleared so that codes() sees only the power-down run.
    det.clearFrames();
    Result r = run({QStringLiteral("power-down")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(codes(), (std::vector<int>{0xE2, 0xA0, 0x1A})); // no session end (E3)

    // With a wrong reply code to 0x1A, the same command fails with 193.
    det.setFault(0x1A, {sim::FaultKind::WrongCode, -1, 0, {}});
    r = run({QStringLiteral("power-down")});
    EXPECT_EQ(r.exitCode, 193);
    EXPECT_EQ(r.err, QStringLiteral("failed with status 193 (0xc1): Failed: The detector could "
                                    "not be switched off.\n"));
    EXPECT_EQ(codes(), (std::vector<int>{0xE2, 0xA0, 0x1A, 0xE3})); // an error reply is closed
    // Cleared so that the reset runs against a normal detector.
    det.clearFaults();

    r = run({QStringLiteral("reset"), QStringLiteral("27")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Unlike power-down, a successful reset 27 sends 0x1B and ends the session with 0xE3.
    EXPECT_EQ(codes(), (std::vector<int>{0xE2, 0xA0, 0x1B, 0xE3}));

    // Another product is refused before the reset is sent.
    sim::Identity other = det.identity();
    // Changing only pid makes the detector another product; this identity stays for the rest of
    // the test.
    other.pid = 2;
    det.setIdentity(other);
    for (const QStringList& args :
         {QStringList{"power-down"}, QStringList{"reset", "26"}, QStringList{"reset", "20"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        r = run(args);
        EXPECT_EQ(r.exitCode, 146);
        // Each run stops after 0xA0 with 146, so neither 0x1A nor 0x1B is sent.
        EXPECT_EQ(codes(), (std::vector<int>{0xE2, 0xA0}));
    }
}

// Numbers in the data-flash CSV carry the user's decimal separator but never a group
// separator, which would split the field.
// The stamp is followed by its local date and time, dated from the detector's life counter.
TEST_F(SgdtoolTest, DataFlashCsvWithoutGroupSeparators) {
    // One record: time 60,000,600 (ten minutes above the detector's counter of 60,000,000),
    // ADC 0, raw reading 0x3030 (12336) with one decimal, status 1, alarm 0, 20 degrees,
    // battery 150 (3.50 V); then the end mark.
    std::vector<uint8_t> flash = {0x58, 0x89, 0x93, 0x03, 0x00, 0x30, 0x30, 0x01, 0x00, 0x14, 0x96};
    // The 11-byte record is padded to 264 bytes with 0xFF. Its time bytes are little-endian: 58 89
    // 93 03 is 0x03938958, which is 60000600.
    flash.resize(264, 0xFF);
    det.setDataFlash(flash, 264);
    const QString file = testsupport::freshTempDir() + QStringLiteral("/df.csv");
    // before and after bound the run, with one second to spare on each side.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Result r = run({QStringLiteral("df-read"), QStringLiteral("--csv"), file}, QString(),
                         QStringLiteral("en_US.UTF-8"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("records=1\n"));
    const QByteArray bytes = testsupport::readFile(file);
    const QByteArray head = "SEP=,\r\n"
                            "Time,Date and time,Reading,ADC,Status,Alarm,Temperature,Battery\r\n"
                            "60000600,";
    ASSERT_TRUE(bytes.startsWith(head)) << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith(",1233.6,0,1,0,20,3.50\r\n")) << bytes.toStdString();
    // The 19 characters after the time are the date in yyyy-MM-dd HH:mm:ss; only their range is
    // checked, since it depends on the clock.
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(bytes.mid(head.size(), 19)),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(date.isValid()) << bytes.toStdString();
    // The stamp must lie between before minus 601 seconds and after minus 600 seconds.
    EXPECT_GE(date, before.addSecs(-600).addSecs(-1));
    EXPECT_LE(date, after.addSecs(-600));
}

namespace {

// firmware-info shows the version number 24 as 2.4; with damage set, the image fails its check
// with 130.
QString imageFile(uint8_t version, bool damage = false) {
    return testsupport::firmwareImageFile(version, damage, 3, QStringLiteral("fw.img"));
}

} // namespace

TEST_F(SgdtoolTest, FirmwareInfo) {
    Result r = run({QStringLiteral("firmware-info"), imageFile(24)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("version=2.4\nmin-firmware=2.0\nmin-hardware=003\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("check=ok\n")));

    r = run({QStringLiteral("firmware-info"), imageFile(24, true)});
    // A damaged image still prints its version and the computed CRC, then exits with 130.
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(r.out.contains(QStringLiteral("version=2.4\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("crc-computed=")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("check=failed with status 130 (0x82)")));

    r = run({QStringLiteral("firmware-info"), QStringLiteral("/no/such/file.img")});
    // A missing file exits with 128 and prints no version.
    EXPECT_EQ(r.exitCode, 128);
    EXPECT_FALSE(r.out.contains(QStringLiteral("version=")));
    EXPECT_TRUE(det.frames().empty()) << "no port is opened for an image check";
}

TEST_F(SgdtoolTest, FirmwareUpgrade) {
    sim::Identity id = det.identity();
    id.sw = 23;
    // With sw at 23, image 22 is older and image 30 is newer.
    det.setIdentity(id);
    // A damaged image is refused before the detector is asked anything.
    Result r = run({QStringLiteral("firmware"), imageFile(30, true)});
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_TRUE(det.frames().empty());

    // An older image needs --yes.
    r = run({QStringLiteral("firmware"), imageFile(22)});
    // Refused with 132 and a hint naming --yes.
    EXPECT_EQ(r.exitCode, 132);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--yes")));
    for (const auto& f : det.frames())
        EXPECT_NE(f[0], 0x10) << "no start command";

    r = run({QStringLiteral("firmware"), imageFile(22), QStringLiteral("--yes")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("firmware=2.2\n")));
    // 256 blocks with one line per 16 give 16 progress lines, the last being "block 256/256".
    EXPECT_EQ(r.err.count(QStringLiteral("block ")), 16) << "a line per 16 blocks";
    EXPECT_TRUE(r.err.contains(QStringLiteral("block 256/256\n")));
    // The virtual detector now reports the image's version.
    EXPECT_EQ(det.identity().sw, 22);
}

TEST_F(SgdtoolTest, FirmwareInterruptedActsAsCancel) {
    // Started by hand instead of through run(), which waits for the end, so standard error can be
    // watched while the transfer is under way.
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
    // Reads standard error in 100 ms steps until block 32 is reported or the process ends on its
    // own.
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
    // Frames whose first byte is 0x91 are counted as sent blocks.
    for (const auto& f : det.frames())
        blocks += f[0] == 0x91;
    // At least the 32 reported blocks went out, but not all 256.
    EXPECT_GE(blocks, 32);
    EXPECT_LT(blocks, 256);
    for (const auto& f : det.frames())
        EXPECT_NE(f[0], 0x11) << "no execute";
}

// The reader of standard error goes away before an upgrade begins: the transfer goes on to
// the end, and the detector runs the new firmware.
TEST_F(SgdtoolTest, FirmwareNeverDiesOfItsProgressOutput) {
    // This file collects sgdtool's standard output, apart from the pipe.
    const QString out = testsupport::freshTempDir() + QStringLiteral("/out.txt");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("OUT"), out);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QStringLiteral(SGD_SOURCE_DIR));
    // `true` ends at once, so every line on standard error meets a closed pipe.
    p.start(QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("\"$0\" \"$@\" 2>&1 >\"$OUT\" | true; "
                            "echo \"status=${PIPESTATUS[0]}\""),
             QStringLiteral(SGDTOOL_PATH), QStringLiteral("--port"),
             QString::fromStdString(det.slavePath()), QStringLiteral("firmware"), imageFile(24)});
    // 60 seconds, twice the usual wait, for a whole transfer.
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("status=0\n"));
    // The file gets only standard output: the new firmware line, with no progress.
    EXPECT_EQ(testsupport::readFile(out), QByteArray("firmware=2.4\n"));
    EXPECT_EQ(det.identity().sw, 24);
}
