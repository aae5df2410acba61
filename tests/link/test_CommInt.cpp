// The serial port over a real pseudo-terminal: the test holds the master end (the
// "device") and a slave descriptor of its own, so closing the port never hangs up the line.
#include "CommInt.h"
#include "TestSupport.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

struct Pty {
    int master = -1;
    int slave = -1;
    QString path;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        path = QString::fromLocal8Bit(::ptsname(master));
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        closeMaster();
        if (slave >= 0) ::close(slave);
    }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void send(const Bytes& b) const {
        ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Everything the port wrote, collected until `n` bytes came or a second passed.
    Bytes receive(size_t n) const {
        Bytes out;
        const auto end = Clock::now() + 1s;
        while (out.size() < n && Clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[512];
            const ssize_t got = ::read(master, buf, sizeof buf);
            if (got > 0) out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    termios settings() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
};

// The message of the ECommError that f raises, or "no error".
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ECommError& e) {
        return e.what();
    }
    return "no error";
}

class CommIntTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
        port.SetDeviceName(pty.path);
        port.SetBaudData(115200);
    }
    // Reads what arrives within a second, as the link does: wait, then an immediate read.
    Bytes readAll(size_t n) {
        Bytes out;
        const auto end = Clock::now() + 1s;
        while (out.size() < n && Clock::now() < end) {
            port.WaitReadable(100);
            uint8_t buf[512];
            const int got = port.Read(buf, sizeof buf);
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    Pty pty;
    TComm port;
};

// Runs `sleep 30` in a child process that keeps this process's open descriptors, except
// `drop`, and returns once the child runs the new program.
pid_t sleeperKeeping(int drop) {
    int sync[2];
    if (::pipe2(sync, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (drop >= 0) ::close(drop);
        char sleep[] = "sleep", secs[] = "30";
        char* argv[] = {sleep, secs, nullptr};
        ::execve("/bin/sleep", argv, environ);
        ::_exit(127);
    }
    ::close(sync[1]);
    char c;
    while (::read(sync[0], &c, 1) > 0) {} // the pipe closes when the child runs sleep
    ::close(sync[0]);
    return pid;
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST(CommIntOpen, FailuresGiveTheirTextAndLeaveThePortClosed) {
    const QString dir = testsupport::freshTempDir();
    const QString file = dir + "/plain.txt";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    struct Case {
        QString device;
        int baud;
        std::string message;
    } cases[] = {
        {dir + "/ttyUSB9", 115200, "Error accessing specified device (Error: 2) "},
        {file, 115200, "Invalid device handle, access denied (Error: -1) "},
        {"/dev/null", 115200, "Error updating CommTimeouts (Error: 25) "},
    };
    for (const auto& c : cases) {
        TComm port;
        port.SetDeviceName(c.device);
        port.SetBaudData(c.baud);
        try {
            port.Open();
            ADD_FAILURE() << "opened " << c.device.toStdString();
        } catch (const ECommError& e) {
            EXPECT_EQ(e.Message().toStdString(), c.message) << c.device.toStdString();
        }
        EXPECT_FALSE(port.Enabled()) << c.device.toStdString();
    }
}

TEST_F(CommIntTest, UnsupportedRateFailsOpenAndReleasesThePort) {
    port.SetBaudData(56000);
    EXPECT_EQ(errorOf([&] { port.Open(); }), "Error updating DataControlBlock (Error: 22) ");
    EXPECT_FALSE(port.Enabled());

    // Nothing stays locked: another port object opens the device.
    TComm other;
    other.SetDeviceName(pty.path);
    EXPECT_NO_THROW(other.Open());
}

TEST_F(CommIntTest, SecondOpenIsRefusedAndTheFirstStaysUsable) {
    port.Open();
    EXPECT_EQ(errorOf([&] { port.Open(); }), "Port already assigned (open) (Error: -1) ");
    ASSERT_TRUE(port.Enabled());

    TComm second;
    second.SetDeviceName(pty.path);
    try {
        second.Open();
        ADD_FAILURE() << "a second port object opened the same device";
    } catch (const ECommError& e) {
        EXPECT_TRUE(e.ErrorCode == EBUSY || e.ErrorCode == EWOULDBLOCK) << e.what();
        EXPECT_EQ(e.Message().toStdString(),
                  "Error accessing specified device (Error: " + std::to_string(e.ErrorCode) + ") ");
    }
    EXPECT_FALSE(second.Enabled());

    pty.send({0x12, 0x34});
    EXPECT_EQ(readAll(2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(port.Write("\xAB", 1), 1);
    EXPECT_EQ(pty.receive(1), Bytes{0xAB});

    // Closing the first hands the device over.
    port.Close();
    EXPECT_NO_THROW(second.Open());
}

// Another program holding the device open without a lock (a terminal program) would see
// every reply too: the port is refused with the holder's program and process number. A
// program that serves the line from the master side (a virtual detector keeping the slave
// open as well) is the other end of the line and does not count.
TEST_F(CommIntTest, DeviceHeldByAnotherProgramIsRefusedWithItsName) {
    const pid_t holder = sleeperKeeping(pty.master); // holds the slave only
    ASSERT_GT(holder, 0);
    EXPECT_EQ(errorOf([&] { port.Open(); }), "Port already assigned (open): sleep (process " +
                                                 std::to_string(holder) + ") (Error: 16) ");
    EXPECT_FALSE(port.Enabled());
    endChild(holder);
    EXPECT_NO_THROW(port.Open());
    port.Close();

    const pid_t server = sleeperKeeping(-1); // holds the master and the slave
    ASSERT_GT(server, 0);
    EXPECT_NO_THROW(port.Open());
    EXPECT_TRUE(port.Enabled());
    endChild(server);
}

TEST_F(CommIntTest, OpenSetsRawModeWithImmediateReads) {
    termios before = pty.settings();
    before.c_iflag |= IXON | ICRNL;
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);

    port.Open();
    const termios t = pty.settings();
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B115200));
}

TEST_F(CommIntTest, EveryByteValuePassesUnchangedBothWays) {
    port.Open();
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);

    pty.send(all);
    EXPECT_EQ(readAll(all.size()), all);

    EXPECT_EQ(port.Write(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(pty.receive(all.size()), all);
}

TEST_F(CommIntTest, ReadReturnsWhatHasArrivedWithoutWaiting) {
    port.Open();
    uint8_t buf[12];
    auto start = Clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
    EXPECT_LT(Clock::now() - start, 250ms);

    pty.send({1, 2, 3, 4, 5});
    ASSERT_TRUE(port.WaitReadable(1000));
    std::this_thread::sleep_for(20ms); // let all five reach the input queue
    EXPECT_EQ(port.InQueCount(), 5);
    start = Clock::now();
    ASSERT_EQ(port.Read(buf, 12), 5);
    EXPECT_LT(Clock::now() - start, 250ms);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(port.Read(buf, 12), 0);
}

TEST_F(CommIntTest, PurgeInDiscardsReceivedInput) {
    port.Open();
    pty.send({9, 9, 9});
    ASSERT_TRUE(port.WaitReadable(1000));
    std::this_thread::sleep_for(20ms);
    port.PurgeIn();
    uint8_t buf[8];
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
    EXPECT_EQ(port.InQueCount(), 0);
}

TEST_F(CommIntTest, ClosedPortRefusesTransfersAndIgnoresCloseAndPurge) {
    uint8_t buf[4] = {};
    auto check = [&] {
        EXPECT_FALSE(port.Enabled());
        EXPECT_NO_THROW(port.Close());
        EXPECT_NO_THROW(port.PurgeIn());
        EXPECT_NO_THROW(port.PurgeOut());
        EXPECT_EQ(errorOf([&] { port.Read(buf, 4); }), "Read error (Error: -1) ");
        EXPECT_EQ(errorOf([&] { port.Write(buf, 4); }), "Write error (Error: -1) ");
        EXPECT_EQ(errorOf([&] { port.SetDTRState(true); }),
                  "Port not open, unable to complete operation (Error: -1) ");
        EXPECT_EQ(errorOf([&] { port.SetBREAKState(true); }),
                  "Port not open, unable to complete operation (Error: -1) ");
        EXPECT_EQ(port.InQueCount(), -1);
        EXPECT_EQ(port.OutQueCount(), -1);
        EXPECT_FALSE(port.CTS());
        const auto start = Clock::now();
        EXPECT_FALSE(port.WaitReadable(500));
        EXPECT_LT(Clock::now() - start, 250ms);
    };
    check(); // never opened
    port.Open();
    port.Close();
    check(); // opened and closed again
}

TEST_F(CommIntTest, HangUpRaisesAtOnce) {
    port.Open();
    pty.closeMaster();

    const auto start = Clock::now();
    EXPECT_TRUE(port.WaitReadable(2000));
    uint8_t buf[4];
    EXPECT_EQ(errorOf([&] { port.Read(buf, 4); }), "Read error (Error: 5) ");
    EXPECT_EQ(errorOf([&] { port.Write(buf, 4); }), "Write error (Error: 5) ");
    EXPECT_LT(Clock::now() - start, 200ms);

    EXPECT_NO_THROW(port.Close());
    EXPECT_FALSE(port.Enabled());
}

TEST_F(CommIntTest, LineSettingsChangedWhileOpenApplyAtOnce) {
    port.Open();

    port.SetBaudData(57600);
    termios t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B57600));

    port.SetBaudRate(br9600);
    EXPECT_EQ(port.BaudData(), 9600);
    t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B9600));

    // A pty keeps 8 data bits without parity whatever it is asked, so only the stop bits
    // show here.
    port.SetStopbits(sb20);
    EXPECT_NE(pty.settings().c_cflag & CSTOPB, 0u);
    port.SetStopbits(sb10);
    EXPECT_EQ(pty.settings().c_cflag & CSTOPB, 0u);

    // A rate the port cannot take is refused and the previous one stays, on the line too.
    EXPECT_EQ(errorOf([&] { port.SetBaudData(56000); }),
              "Error updating DataControlBlock (Error: 22) ");
    EXPECT_EQ(port.BaudData(), 9600);
    t = pty.settings();
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
    EXPECT_TRUE(port.Enabled());
}

TEST_F(CommIntTest, FlowControl) {
    termios before = pty.settings();
    before.c_cflag |= CRTSCTS;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);
    if (!(pty.settings().c_cflag & CRTSCTS)) GTEST_SKIP() << "this pty does not keep CRTSCTS";

    port.Open(); // fcDefault keeps what the driver has
    EXPECT_NE(pty.settings().c_cflag & CRTSCTS, 0u);

    port.SetFlowControl(fcNone);
    termios t = pty.settings();
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    port.SetFlowControl(fcSoftware);
    t = pty.settings();
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);

    port.SetFlowControl(fcCTS);
    EXPECT_NE(pty.settings().c_cflag & CRTSCTS, 0u);

    EXPECT_EQ(errorOf([&] { port.SetFlowControl(fcDTR); }),
              "Error updating DataControlBlock (Error: 22) ");
    EXPECT_EQ(port.FlowControl(), fcCTS);
}

TEST_F(CommIntTest, NameAndBufferSizesAreFixedWhileOpen) {
    port.SetReadBufSize(128);
    port.Open();
    const std::string busy = "Port already assigned (open) (Error: -1) ";
    EXPECT_EQ(errorOf([&] { port.SetDeviceName("/dev/ttyUSB7"); }), busy);
    EXPECT_EQ(errorOf([&] { port.SetReadBufSize(256); }), busy);
    EXPECT_EQ(errorOf([&] { port.SetWriteBufSize(1); }), busy);
    EXPECT_EQ(port.DeviceName(), pty.path);
    EXPECT_EQ(port.ReadBufSize(), 128);
    // The values it already has are accepted.
    EXPECT_EQ(errorOf([&] { port.SetDeviceName(pty.path); }), "no error");
    EXPECT_EQ(errorOf([&] { port.SetReadBufSize(128); }), "no error");

    port.Close();
    port.SetDeviceName("/dev/ttyUSB7");
    EXPECT_EQ(port.DeviceName(), "/dev/ttyUSB7");
}

TEST_F(CommIntTest, WaitReadableSleepsUntilDataOrTimeLimit) {
    port.Open();

    const double cpuBefore = cpuSeconds();
    auto start = Clock::now();
    EXPECT_FALSE(port.WaitReadable(200));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 1000ms);
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.05);

    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        pty.send({0x42});
    });
    start = Clock::now();
    EXPECT_TRUE(port.WaitReadable(5000));
    EXPECT_LT(Clock::now() - start, 2000ms);
    writer.join();
    uint8_t b = 0;
    EXPECT_EQ(port.Read(&b, 1), 1);
    EXPECT_EQ(b, 0x42);

    // Sub-millisecond limits are kept, not rounded to zero or to a whole millisecond.
    start = Clock::now();
    EXPECT_FALSE(port.WaitReadable(0.5));
    EXPECT_GE(Clock::now() - start, 500us);
}

TEST_F(CommIntTest, WriteGivesUpWhenTheLineDoesNotTakeTheBytes) {
    port.Open();
    port.SetWriteTimeout(100);
    const Bytes lots(1 << 20, 0x55); // far more than the pty buffers; nobody reads the master
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    EXPECT_EQ(port.Write(lots.data(), static_cast<int>(lots.size())), -1);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 1000ms);
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.05);
    EXPECT_GE(port.OutQueCount(), 0);
}

TEST_F(CommIntTest, LineFunctionsRaiseTheirOwnErrorWhenTheDriverRefuses) {
    port.Open();
    // A pty has no modem lines: the driver either ignores the request or refuses it.
    for (auto f : {std::function<void()>([&] { port.SetDTRState(true); }),
                   std::function<void()>([&] { port.SetRTSState(false); })}) {
        const std::string e = errorOf(f);
        if (e != "no error") {
            EXPECT_EQ(e.rfind("EscapeCommFunction failure (Error: ", 0), 0u) << e;
            EXPECT_EQ(e.find("(Error: -1)"), std::string::npos) << e;
        }
    }
    EXPECT_EQ(errorOf([&] { port.SetXONState(true); }), "no error");
    EXPECT_TRUE(port.Enabled());
}
