// Opening the link, the handshake and the end of a session.
#include "LinkFixture.h"
#include "ScriptedPeer.h"

#include <QRegularExpression>
#include <chrono>
#include <sys/prctl.h>

using Clock = std::chrono::steady_clock;
using testsupport::hex;

namespace {
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}
bool isHandshake(const std::string& f) {
    return f == "E2 95";
}
} // namespace

using ConnectionTest = LinkFixture;

TEST_F(ConnectionTest, HandshakeAnswersThatCountAsConnected) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
    };
    const Case cases[] = {
        {"acknowledge", hex("EA B5")},
        {"refusal", hex("EB B6")},
        {"echo then acknowledge in one read", hex("E2 95 EA B5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        det.setFault(0xE2, {sim::FaultKind::Reply, -1, 0, c.reply});
        open();
        EXPECT_EQ(link.Connect(1.0f), 0);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("[CHECK TIME] 0")));
        link.ComClose();
    }
}

TEST(ConnectionScan, ABadPairEndsTheScanOfItsRead) {
    // One answer, written at once: a pair with a wrong checksum, then an acknowledge. The
    // acknowledge stands behind the bad pair in the same read, so it does not count.
    ResetUSBPorts();
    ScriptedPeer peer;
    const uint8_t p = AddExtraPort(QString::fromStdString(peer.path));
    TComSGD link;
    link.ComOpen(p);
    peer.answer(2, hex("E2 00 EA B5"), {});
    EXPECT_EQ(link.Connect(0.2f), 160);
    link.ComClose();
    ResetUSBPorts();
}

TEST_F(ConnectionTest, HandshakeIsRepeatedAboutEveryMillisecond) {
    det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    open();
    EXPECT_EQ(link.Connect(0.2f), 160);
    EXPECT_GT(det.frames().size(), 50u);
    EXPECT_LE(det.frames().size(), 200u);
}

TEST_F(ConnectionTest, CheckTimeLineUsesTheLocaleSeparator) {
    const QLocale saved = UserLocale();
    SetUserLocale(QLocale(QLocale::German));
    open();
    EXPECT_EQ(link.Connect(1.0f), 0);
    SetUserLocale(saved);
    const QRegularExpression re(QStringLiteral("^\\[CHECK TIME\\] \\d+,\\d{3} \\(\\d+\\)$"));
    EXPECT_TRUE(re.match(log.last()).hasMatch()) << log.last().toStdString();
}

TEST_F(ConnectionTest, ZeroLimitSendsNothing) {
    open();
    EXPECT_EQ(link.Connect(0.0f), 160);
    EXPECT_TRUE(det.frames().empty());
}

TEST_F(ConnectionTest, CloseSendsKillOnlyAfterAnAnswer) {
    struct Case {
        uint8_t status;
        bool kill;
    };
    for (Case c : {Case{0, true}, Case{176, true}, Case{177, true}, Case{178, true},
                   Case{160, false}, Case{161, false}, Case{162, false}}) {
        SCOPED_TRACE(int(c.status));
        open();
        link.CloseUSB(c.status);
        EXPECT_FALSE(link.RSCom.Enabled());
        const auto f = frames();
        if (c.kill) {
            ASSERT_EQ(f.size(), 1u);
            EXPECT_EQ(f[0], "E3 00 A1");
        } else {
            EXPECT_TRUE(f.empty());
        }
    }
}

TEST_F(ConnectionTest, ConnectCheckSendsTheRawHandshake) {
    open();
    EXPECT_EQ(link.ConnectCheck(), 0);
    EXPECT_EQ(frames(), std::vector<std::string>{"E2 95"});
    det.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    EXPECT_EQ(link.ConnectCheck(), 162);
}

TEST_F(ConnectionTest, OpenUsbRemembersThePortThatAnswered) {
    // Two detectors: the first silent, the second answering.
    sim::VirtualDetector silent;
    ASSERT_TRUE(silent.start());
    silent.setFault(0xE2, {sim::FaultKind::Silence, -1, 0, {}});
    ResetUSBPorts();
    const QString root = testsupport::freshTempDir();
    QDir(root).mkpath(QStringLiteral("class/tty"));
    SetSysfsRoot(root);
    const uint8_t p1 = AddExtraPort(QString::fromStdString(silent.slavePath()));
    const uint8_t p2 = AddExtraPort(QString::fromStdString(det.slavePath()));

    // No remembered port: the silent one is tried for the limit, closed without a kill,
    // then the second answers.
    LastComPort = 0;
    auto start = Clock::now();
    EXPECT_EQ(link.OpenUSB(0, 0.5f), 0);
    EXPECT_GE(since(start), 0.5);
    EXPECT_EQ(LastComPort, p2);
    for (const auto& f : silent.frames())
        EXPECT_TRUE(isHandshake(testsupport::toHex(f)));
    link.CloseUSB(0);

    // A remembered port that is silent fails without trying the other.
    LastComPort = p1;
    det.clearFrames();
    start = Clock::now();
    EXPECT_EQ(link.OpenUSB(LastComPort, 0.5f), 160);
    EXPECT_GE(since(start), 0.5);
    EXPECT_LT(since(start), 0.9);
    EXPECT_TRUE(det.frames().empty());
    EXPECT_EQ(LastComPort, p1);
    link.CloseUSB(160);

    // A remembered port no longer among the ports found: the search runs as for none.
    LastComPort = 200;
    EXPECT_EQ(link.OpenUSB(LastComPort, 0.5f), 0);
    EXPECT_EQ(LastComPort, p2);
    link.CloseUSB(0);
    silent.stop();
}

TEST_F(ConnectionTest, PortThatCannotBeOpenedRaises) {
    ResetUSBPorts();
    const QString root = testsupport::freshTempDir();
    QDir(root).mkpath(QStringLiteral("class/tty"));
    SetSysfsRoot(root);
    const uint8_t missing = AddExtraPort(QStringLiteral("/dev/does-not-exist"));
    try {
        link.OpenUSB(missing, 0.5f);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), "Error accessing specified device (Error: 2) ");
    }
}

// Unplugging the cradle during the handshake is a port error at once, not a silent wait
// for the whole time limit.
TEST_F(ConnectionTest, HangUpDuringHandshakeGives161) {
    det.setFault(0xE2, {sim::FaultKind::Disconnect, -1, 0, {}});
    open();
    const auto start = Clock::now();
    EXPECT_EQ(link.Connect(5.0f), 161);
    EXPECT_LT(since(start), 2.5);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("[CHECK TIME] "))) << log.last().toStdString();
}

// With no bridge and no port given, OpenUSB answers 255 and opens nothing.
TEST_F(ConnectionTest, OpenUsbWithoutABridgeGives255AndOpensNothing) {
    ResetUSBPorts();
    const QString root = testsupport::freshTempDir();
    QDir(root).mkpath(QStringLiteral("class/tty"));
    SetSysfsRoot(root);
    for (uint8_t remembered : {uint8_t(0), port}) {
        SCOPED_TRACE(int(remembered));
        LastComPort = remembered;
        det.clearFrames();
        EXPECT_EQ(link.OpenUSB(remembered, 5.0f), 255);
        EXPECT_FALSE(link.RSCom.Enabled());
        EXPECT_TRUE(det.frames().empty());
        EXPECT_EQ(LastComPort, remembered);
        EXPECT_TRUE(log.isEmpty());
    }
}

// The handshake sleeps to a 1.05 ms grid about a thousand times a second: while a link is
// open the thread's timer slack is at its minimum, and it is given back on close, also
// when the port could not be opened.
TEST_F(ConnectionTest, TimerSlackIsSharpOnlyWhileTheLinkIsOpen) {
    const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 70000UL, 0, 0, 0), 0);
    link.ComOpen(port);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    link.ComClose();
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 70000);

    const uint8_t missing = AddExtraPort(QStringLiteral("/dev/does-not-exist"));
    EXPECT_THROW(link.ComOpen(missing), ECommError);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 70000);
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0);
}
