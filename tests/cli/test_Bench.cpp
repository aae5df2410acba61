// sgdtool bench against a virtual detector whose detectors the test takes away and places,
// and sgdsim's own commands for doing that by hand: standard input and signals.
#include "DetectorOptions.h"
#include "SgdtoolRun.h"
#include "TestSupport.h"
#include "VirtualDetector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using testsupport::toHex;

namespace {

// Reads a process's standard output line by line as it comes.
class Lines {
  public:
    explicit Lines(QProcess& p) : FProcess(p) {}
    // The next line, or empty after the time.
    QString next(int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!FProcess.canReadLine()) {
            if (t.elapsed() > ms || !FProcess.waitForReadyRead(ms - int(t.elapsed())))
                if (!FProcess.canReadLine()) return {};
        }
        return QString::fromUtf8(FProcess.readLine()).trimmed();
    }

  private:
    QProcess& FProcess;
};

class BenchTool : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(det.start());
        folder = testsupport::freshTempDir();
        profile = folder + QStringLiteral("/bench.ini");
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PROFILE]\r\nhighAlarm=25.0\r\nlowAlarm=12.5\r\nuserId=BENCH1\r\n");
        f.close();
        QDir(folder).mkpath(QStringLiteral("events"));
    }
    void TearDown() override { det.stop(); }

    void start(QProcess& p, QStringList args) {
        testsupport::prepareSgdtool(p, testsupport::freshTempDir());
        args = QStringList{QStringLiteral("--port"), QString::fromStdString(det.slavePath()),
                           QStringLiteral("bench")} +
               args;
        testsupport::startSgdtool(p, args);
        ASSERT_TRUE(p.waitForStarted());
    }
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const auto& f : det.frames())
            out.push_back(toHex(f));
        return out;
    }

    sim::VirtualDetector det{detectorOptions("KS00000001")};
    QString folder, profile;
};

} // namespace

TEST_F(BenchTool, DetectorsPlacedOneAfterAnother) {
    const QString summary = folder + QStringLiteral("/summary.csv");
    QProcess p;
    start(p, {QStringLiteral("--profile"), profile, QStringLiteral("--event-log"),
              folder + QStringLiteral("/events"), QStringLiteral("--summary"), summary,
              QStringLiteral("--count"), QStringLiteral("3")});
    Lines lines(p);
    const QRegularExpression first(
        QStringLiteral("^serial=KS00000001 result=done identity=done profile=done event-log=done "
                       "fleet=done file=%1/events/KS00000001_EVENT_\\d{12}\\.CSV$")
            .arg(QRegularExpression::escape(folder)));
    const QString line1 = lines.next();
    EXPECT_TRUE(first.match(line1).hasMatch()) << line1.toStdString();
    const auto gas = det.gasBlock();
    EXPECT_EQ(toHex(std::vector<uint8_t>(gas.begin(), gas.begin() + 4)), "00 FA 00 7D");

    det.takeAway();
    det.place(detectorOptions("KS00000002", 2));
    EXPECT_EQ(lines.next(),
              QStringLiteral("serial=KS00000002 result=failed identity=failed profile=skipped "
                             "event-log=skipped reason=This device is not a nolva SG detector. "
                             "(146)"));
    det.takeAway();
    det.place(detectorOptions("KS00000003"));
    EXPECT_TRUE(lines.next().startsWith(QStringLiteral("serial=KS00000003 result=done ")));
    EXPECT_EQ(lines.next(), QStringLiteral("done=2 failed=1"));
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1) << "one detector failed";
    // After the third, no wait for it to be taken away: its session ended last.
    EXPECT_EQ(frames().back(), "E3 00 A1");

    const QStringList rows =
        QString::fromUtf8(testsupport::readFile(summary)).split(QLatin1Char('\n'));
    ASSERT_EQ(rows.size(), 5); // header, three rows, the end of the last line
    EXPECT_EQ(rows[0], QStringLiteral("time,serial,identity,profile,event_log,fleet,result,reason,"
                                      "event_log_file"));
    EXPECT_TRUE(rows[2].endsWith(QStringLiteral(",KS00000002,failed,skipped,skipped,,failed,This "
                                                "device is not a nolva SG detector. (146),")))
        << rows[2].toStdString();
}

TEST_F(BenchTool, InterruptEndsTheRun) {
    QProcess p;
    start(p, {QStringLiteral("--profile"), profile});
    Lines lines(p);
    EXPECT_TRUE(lines.next().startsWith(QStringLiteral("serial=KS00000001 result=done ")));
    // The detector stays: only handshakes and identity requests reach it until the signal
    // ends the run.
    det.clearFrames();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    EXPECT_EQ(lines.next(), QStringLiteral("done=1 failed=0"));
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    for (const std::string& f : frames())
        EXPECT_TRUE(f == "E2 95" || f == "A0 00 62") << f;
}

// The reader of the result lines goes away, as in `sgdtool bench | head -1`: the run ends
// as after Ctrl+C instead of waiting for detectors no one will hear of.
TEST_F(BenchTool, AClosedOutputEndsTheRun) {
    QProcess p;
    testsupport::prepareSgdtool(p, testsupport::freshTempDir());
    // The tool's own exit status goes to standard error after head's line; a tool that
    // would not end is stopped after a minute (status 124).
    p.start(QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral("timeout 60 \"$0\" \"$@\" | head -1; "
                            "echo \"status=${PIPESTATUS[0]}\" >&2"),
             QStringLiteral(SGDTOOL_PATH), QStringLiteral("--port"),
             QString::fromStdString(det.slavePath()), QStringLiteral("bench"),
             QStringLiteral("--profile"), profile});
    ASSERT_TRUE(p.waitForFinished(90000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(out.startsWith(QStringLiteral("serial=KS00000001 result=done ")))
        << out.toStdString();
    EXPECT_EQ(out.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(err.endsWith(QStringLiteral("status=0\n"))) << err.toStdString();
}

TEST_F(BenchTool, RefusesWhatItCannotUseBeforeOpeningThePort) {
    QFile bad(folder + QStringLiteral("/bad.ini"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[PROFILE]\nhighAlarm=lots\n");
    bad.close();
    const std::vector<std::pair<QStringList, QString>> cases{
        {{}, QStringLiteral("bench needs --profile FILE, --event-log DIR or --bump-test")},
        {{QStringLiteral("--count"), QStringLiteral("0"), QStringLiteral("--profile"), profile},
         QStringLiteral("--count takes a whole number of 1 or more: 0")},
        {{QStringLiteral("--profile"), folder + QStringLiteral("/bad.ini")},
         QStringLiteral("highAlarm")},
        {{QStringLiteral("--event-log"), folder + QStringLiteral("/missing")},
         folder + QStringLiteral("/missing: No such file or directory")},
        {{QStringLiteral("--profile")}, QStringLiteral("--profile needs a value")},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        start(p, args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2);
        const QString text = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(text.contains(message)) << text.toStdString();
    }
    EXPECT_TRUE(det.frames().empty());
}

// ------------------------------------------------------------------ sgdsim by hand

namespace {

// sgdsim beside sgdtool in the build tree.
QString sgdsimPath() {
    return QFileInfo(QStringLiteral(SGDTOOL_PATH)).absolutePath() + QStringLiteral("/../sgdsim");
}

// One exchange on the pty's slave: the request, then what arrives within 200 ms.
std::string exchange(const QString& path, const std::vector<uint8_t>& request) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "cannot open";
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) return "write";
    std::vector<uint8_t> got;
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, 200) > 0) {
        uint8_t buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    ::close(fd);
    return toHex(got);
}

// Waits until the program's standard error holds `text` in what came since the last call;
// `seen` keeps what followed it.
bool saidOnStderr(QProcess& p, QString& seen, const QString& text) {
    QElapsedTimer t;
    t.start();
    while (!seen.contains(text) && t.elapsed() < 10000) {
        p.waitForReadyRead(100);
        seen += QString::fromUtf8(p.readAllStandardError());
    }
    const qsizetype at = seen.indexOf(text);
    if (at < 0) return false;
    seen = seen.mid(at + text.size());
    return true;
}

std::string identitySerialAndProduct(const QString& pty) {
    const std::string reply = exchange(pty, {0xA0, 0x00, 0x62});
    return reply.size() < 59 ? reply : reply.substr(3, 2) + " " + reply.substr(27, 29);
}

} // namespace

TEST(SgdsimCradle, TakenAwayAndPlacedFromStandardInputAndSignals) {
    QProcess p;
    p.start(sgdsimPath(), {QStringLiteral("--serial"), QStringLiteral("KS00000009")});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(p.waitForReadyRead(5000));
    const QString pty = QString::fromUtf8(p.readLine()).trimmed();
    QString err;
    EXPECT_EQ(exchange(pty, {0xE2, 0x95}), "EA B5");

    p.write("away\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("detector taken away")));
    EXPECT_EQ(exchange(pty, {0xE2, 0x95}), "");

    // A foreign product with its serial; then the next serial, counted up from it.
    p.write("place AB99 2\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("detector AB99 (product 2) placed")));
    // Product 02, serial "AB99" and zero padding.
    EXPECT_EQ(identitySerialAndProduct(pty), "02 41 42 39 39 00 00 00 00 00 00");
    ::kill(static_cast<pid_t>(p.processId()), SIGUSR1);
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("detector taken away")));
    ::kill(static_cast<pid_t>(p.processId()), SIGUSR2);
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("detector AB100 (product 1) placed")));
    EXPECT_EQ(identitySerialAndProduct(pty), "01 41 42 31 30 30 00 00 00 00 00");

    p.write("place 12345678901\nfly\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("a serial number has up to 10 characters")));
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("unknown command \"fly\"")));

    // The end of the input leaves it serving; SIGTERM stops it.
    p.closeWriteChannel();
    EXPECT_EQ(exchange(pty, {0xE2, 0x95}), "EA B5");
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
}

// Several cradles in one run: each --port is a cradle with a worker of its own, every line
// starts with its cradle's name, a path that does not exist is a cradle not plugged in (said,
// watched) while the others go on, and SIGTERM ends every worker.
TEST_F(BenchTool, SeveralCradlesAtOnce) {
    sim::VirtualDetector second{detectorOptions("KS00000011")};
    sim::VirtualDetector third{detectorOptions("KS00000012")};
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(third.start());
    const QString a = QString::fromStdString(det.slavePath());
    const QString b = QString::fromStdString(second.slavePath());
    const QString c = QString::fromStdString(third.slavePath());
    const QString missing = folder + QStringLiteral("/ttyNOTYET");
    const QString summary = folder + QStringLiteral("/summary.csv");
    QProcess p;
    testsupport::prepareSgdtool(p, testsupport::freshTempDir());
    testsupport::startSgdtool(
        p, {QStringLiteral("--trace"), QStringLiteral("--port"), a, QStringLiteral("--port"), b,
            QStringLiteral("--port"), missing, QStringLiteral("--port"), c, QStringLiteral("bench"),
            QStringLiteral("--profile"), profile, QStringLiteral("--summary"), summary});
    ASSERT_TRUE(p.waitForStarted());
    Lines lines(p);
    std::map<QString, QString> byCradle;
    for (int i = 0; i < 3; ++i) {
        const QString line = lines.next();
        const int colon = line.indexOf(QStringLiteral(": serial="));
        ASSERT_GT(colon, 0) << line.toStdString();
        byCradle[line.left(colon)] = line.mid(colon + 2);
    }
    ASSERT_EQ(byCradle.size(), 3u);
    EXPECT_TRUE(byCradle[a].startsWith(QStringLiteral("serial=KS00000001 result=done ")));
    EXPECT_TRUE(byCradle[b].startsWith(QStringLiteral("serial=KS00000011 result=done ")));
    EXPECT_TRUE(byCradle[c].startsWith(QStringLiteral("serial=KS00000012 result=done ")));

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    EXPECT_EQ(lines.next(), QStringLiteral("done=3 failed=0"));
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(missing + QStringLiteral(": the cradle is not plugged in")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(a + QStringLiteral(": the cradle is not plugged in")));
    // --trace: each cradle's frames, named by their cradle.
    EXPECT_TRUE(err.contains(b + QStringLiteral(": [SEND] A0 00 62"))) << err.toStdString();
    const QStringList rows =
        QString::fromUtf8(testsupport::readFile(summary)).split(QLatin1Char('\n'));
    EXPECT_EQ(rows.size(), 5); // header, three rows, the end of the last line
    second.stop();
    third.stop();
}

// sgdsim --cradles: a pseudo-terminal per cradle, one a line, distinct serial numbers; the
// commands name the cradle, and a detector placed without a serial number gets one no other
// cradle has had.
TEST(SgdsimCradle, SeveralCradlesAddressedByNumber) {
    QProcess p;
    p.start(sgdsimPath(), {QStringLiteral("--cradles"), QStringLiteral("3"),
                           QStringLiteral("--serial"), QStringLiteral("KS00000009")});
    ASSERT_TRUE(p.waitForStarted());
    QStringList ptys;
    QElapsedTimer t;
    t.start();
    while (ptys.size() < 3 && t.elapsed() < 10000) {
        if (!p.canReadLine() && !p.waitForReadyRead(1000)) continue;
        while (p.canReadLine())
            ptys << QString::fromUtf8(p.readLine()).trimmed();
    }
    ASSERT_EQ(ptys.size(), 3);
    EXPECT_EQ(QSet<QString>(ptys.begin(), ptys.end()).size(), 3);
    // "KS0000000" then 9, "KS000000" then 10, 11: serial bytes after the product byte.
    EXPECT_EQ(identitySerialAndProduct(ptys[0]), "01 4B 53 30 30 30 30 30 30 30 39");
    EXPECT_EQ(identitySerialAndProduct(ptys[1]), "01 4B 53 30 30 30 30 30 30 31 30");
    EXPECT_EQ(identitySerialAndProduct(ptys[2]), "01 4B 53 30 30 30 30 30 30 31 31");

    QString err;
    p.write("away 2\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("cradle 2: detector taken away")));
    EXPECT_EQ(exchange(ptys[1], {0xE2, 0x95}), "");
    EXPECT_EQ(exchange(ptys[0], {0xE2, 0x95}), "EA B5");
    EXPECT_EQ(exchange(ptys[2], {0xE2, 0x95}), "EA B5");

    p.write("place 2\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("cradle 2: detector KS00000012 (product 1)")));
    EXPECT_EQ(identitySerialAndProduct(ptys[1]), "01 4B 53 30 30 30 30 30 30 31 32");
    p.write("place 3 AB1 2\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("cradle 3: detector AB1 (product 2) placed")));

    p.write("away 4\naway\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("unknown command \"away 4\"")));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("cradle %1: detector taken away").arg(i)));
    for (const QString& pty : ptys)
        EXPECT_EQ(exchange(pty, {0xE2, 0x95}), "");

    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
}
