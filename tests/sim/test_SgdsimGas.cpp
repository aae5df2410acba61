// sgdsim as a program: gas put on the sensor by option and by standard input, and the
// options that refuse what they cannot use.

#include "RuleChecksum.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using testsupport::Bytes;

namespace {

#ifdef SGDTOOL_PATH
// sgdsim beside sgdtool in the build tree.
QString sgdsimPath() {
    return QFileInfo(QStringLiteral(SGDTOOL_PATH)).absolutePath() + QStringLiteral("/../sgdsim");
}
#else
QString sgdsimPath() {
    return {};
}
#endif

// The gas reading request 20 00 on the pty's slave; the reply's bytes (8 when answered).
Bytes gasReading(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const uint8_t request[] = {0x20, 0x00, testsupport::ruleChecksum(Bytes{0x20, 0x00})};
    Bytes got;
    if (::write(fd, request, sizeof request) == ssize_t(sizeof request)) {
        pollfd pfd{fd, POLLIN, 0};
        while (got.size() < 8 && ::poll(&pfd, 1, 2000) > 0) {
            uint8_t buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    }
    ::close(fd);
    return got;
}

// The reading (LE) and the alarm byte of a gas reading reply, as "reading/alarm".
std::string readingAndAlarm(const Bytes& r) {
    if (r.size() != 8) return "no reply";
    return std::to_string(static_cast<int16_t>(r[1] | (r[2] << 8))) + "/" + std::to_string(r[6]);
}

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

} // namespace

TEST(SgdsimGas, BumpGasOnStartAndPlaceAndGasFromStandardInput) {
    if (!QFileInfo::exists(sgdsimPath())) GTEST_SKIP() << "sgdsim is not built";
    QProcess p;
    // 20.0 at once, held for an hour: above both default alarm levels (10.0 and 15.0).
    p.start(sgdsimPath(), {QStringLiteral("--bump-gas"), QStringLiteral("20:0:0:3600000")});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(p.waitForReadyRead(5000));
    const QString pty = QString::fromUtf8(p.readLine()).trimmed();
    QString err;
    EXPECT_EQ(readingAndAlarm(gasReading(pty)), "200/12");

    p.write("clear 0\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("gas taken away")));
    EXPECT_EQ(readingAndAlarm(gasReading(pty)), "0/0");
    p.write("gas 12.5 0\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("gas 12.5 applied")));
    EXPECT_EQ(readingAndAlarm(gasReading(pty)), "125/4");

    // The next detector placed gets the bump of the command line.
    p.write("clear 0\nplace\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("placed")));
    EXPECT_EQ(readingAndAlarm(gasReading(pty)), "200/12");

    p.write("gas 12.55\ngas -1\nclear soon\n");
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("gas takes a concentration")));
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("gas takes a concentration")));
    ASSERT_TRUE(saidOnStderr(p, err, QStringLiteral("clear takes a fall time")));
    EXPECT_EQ(readingAndAlarm(gasReading(pty)), "200/12") << "nothing changed";
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(SgdsimGas, UnusableGasOptionsExitWithTwo) {
    if (!QFileInfo::exists(sgdsimPath())) GTEST_SKIP() << "sgdsim is not built";
    const QStringList bad[] = {
        {QStringLiteral("--bump-gas"), QStringLiteral("20.05")},
        {QStringLiteral("--bump-gas"), QStringLiteral("3276.8")},
        {QStringLiteral("--bump-gas"), QStringLiteral("20:1:2:3:4:5")},
        {QStringLiteral("--bump-gas"), QStringLiteral("20:-1")},
        {QStringLiteral("--sim-drop"), QStringLiteral("x")},
    };
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(sgdsimPath(), args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << "no pty was opened";
    }
}
