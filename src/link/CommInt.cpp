// The serial port TComm on a termios device: exclusive open, line settings, reads, writes,
// purges and error texts (CommInt.h).

#include "CommInt.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kAlreadyOpen = QStringLiteral("Port already assigned (open)");
const QString kAccess = QStringLiteral("Error accessing specified device");
const QString kInvalidHandle = QStringLiteral("Invalid device handle, access denied");
const QString kTimeouts = QStringLiteral("Error updating CommTimeouts");
const QString kDcb = QStringLiteral("Error updating DataControlBlock");
const QString kWriteError = QStringLiteral("Write error");
const QString kReadError = QStringLiteral("Read error");
const QString kNotOpen = QStringLiteral("Port not open, unable to complete operation");
const QString kEscape = QStringLiteral("EscapeCommFunction failure");

// Bits per second of each TBaudrate value, in the enumeration's order.
constexpr int kBaudValues[] = {110,   200,    300,    600,    1200,   2400,  4800,
                               9600,  10400,  14400,  19200,  28800,  38400, 56000,
                               57600, 115200, 128000, 281250, 256000, 562500};

struct SpeedEntry {
    int rate;
    speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool TermiosSpeed(int rate, speed_t& speed) {
    for (const auto& e : kSpeeds)
        if (e.rate == rate) {
            speed = e.speed;
            return true;
        }
    return false;
}

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(double ms) {
    if (!(ms > 0)) ms = 0; // negative and NaN wait for nothing
    ms = std::min(ms, 1e12);
    return Clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(std::llround(ms * 1e6)));
}

timespec Remaining(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

constexpr short kFailed = POLLHUP | POLLERR | POLLNVAL;

// True when the descriptor reports a hang-up or an error right now.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & kFailed) != 0;
}

// A pseudo-terminal's slave (/dev/pts/N) has a major number from 136 to 143; its index N
// is what the master's descriptor reports as "tty-index" in /proc/PID/fdinfo.
constexpr unsigned kPtsMajorFirst = 136, kPtsMajorLast = 143;

long PtsIndex(dev_t rdev) {
    const unsigned maj = major(rdev);
    if (maj < kPtsMajorFirst || maj > kPtsMajorLast) return -1;
    return long(maj - kPtsMajorFirst) * 256 + long(minor(rdev));
}

// The pty index a master descriptor of process `pid` serves, or -1.
long MasterIndex(const QByteArray& pid, const char* fd) {
    QFile info(QByteArray("/proc/" + pid + "/fdinfo/" + fd));
    if (!info.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = info.read(4096);
    const qsizetype at = text.indexOf("tty-index:");
    if (at < 0) return -1;
    bool ok = false;
    const long index = text.mid(at + 10, text.indexOf('\n', at) - at - 10).trimmed().toLong(&ok);
    return ok ? index : -1;
}

struct PortHolder {
    QByteArray pid;
    QString program;
};

// Another process that has the character device `rdev` open, found through the open
// descriptors under /proc (only processes whose descriptors this user may read). A
// process that also holds the master of the same pseudo-terminal is the other end of the
// line (a virtual detector serving it), not a second user of the port, and is passed over.
bool FindOtherHolder(dev_t rdev, PortHolder& holder) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const long ptsIndex = PtsIndex(rdev);
    const QByteArray self = QByteArray::number(static_cast<qlonglong>(::getpid()));
    bool found = false;
    while (!found) {
        const dirent* e = ::readdir(proc);
        if (!e) break;
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const QByteArray pid(e->d_name);
        if (pid == self) continue;
        const QByteArray fdPath = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fdPath.constData());
        if (!fds) continue; // gone, or not ours to read
        bool holds = false, serves = false;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] < '0' || f->d_name[0] > '9') continue;
            struct stat st {};
            if (::fstatat(::dirfd(fds), f->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) continue;
            if (st.st_rdev == rdev)
                holds = true;
            else if (ptsIndex >= 0 && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2 &&
                     MasterIndex(pid, f->d_name) == ptsIndex)
                serves = true; // /dev/ptmx of this very line
        }
        ::closedir(fds);
        if (holds && !serves) {
            QFile comm(QByteArray("/proc/" + pid + "/comm"));
            holder.pid = pid;
            holder.program = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                 : QString();
            if (holder.program.isEmpty()) holder.program = QStringLiteral("?");
            found = true;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace

ECommError::ECommError(const QString& text, int code)
    : std::runtime_error((text + QStringLiteral(" (Error: %1) ").arg(code)).toStdString()),
      ErrorCode(code) {}

TCustomComm::TCustomComm() = default;

TCustomComm::~TCustomComm() {
    Close();
}

bool TCustomComm::Enabled() const {
    return FHandle >= 0;
}

void TCustomComm::Open() {
    if (Enabled()) throw ECommError(kAlreadyOpen, -1);

    const QByteArray path = QFile::encodeName(FDeviceName);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ECommError(kAccess, errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        throw ECommError(kInvalidHandle, -1);
    }
    // A program that opened the line without taking it exclusively (a terminal program, a
    // modem manager probing it) would share every reply with this one: refuse it, naming
    // that program, before anything is locked or changed.
    PortHolder holder;
    if (::isatty(fd) && FindOtherHolder(st.st_rdev, holder)) {
        ::close(fd);
        throw ECommError(QStringLiteral("%1: %2 (process %3)")
                             .arg(kAlreadyOpen, holder.program, QString::fromLatin1(holder.pid)),
                         EBUSY);
    }
    // The advisory lock comes before anything that changes the device, so a refused second
    // open leaves the owner's settings alone.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        throw ECommError(kAccess, err);
    }
    FHandle = fd;
    try {
        ApplyRawMode();
        if (::ioctl(fd, TIOCEXCL) != 0) throw ECommError(kAccess, errno);
        ApplySettings();
    } catch (...) {
        ReleaseHandle();
        throw;
    }
}

void TCustomComm::ApplyRawMode() {
    termios t{};
    if (::tcgetattr(FHandle, &t) != 0) throw ECommError(kTimeouts, errno);
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(FHandle, TCSANOW, &t) != 0) throw ECommError(kTimeouts, errno);
}

void TCustomComm::ApplySettings() {
    termios t{};
    if (::tcgetattr(FHandle, &t) != 0) throw ECommError(kDcb, errno);

    speed_t speed{};
    if (!TermiosSpeed(FBaudData, speed)) throw ECommError(kDcb, EINVAL);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);

    t.c_cflag &= ~CSIZE;
    switch (FDatabits) {
    case da5:
        t.c_cflag |= CS5;
        break;
    case da6:
        t.c_cflag |= CS6;
        break;
    case da7:
        t.c_cflag |= CS7;
        break;
    case da8:
        t.c_cflag |= CS8;
        break;
    default:
        throw ECommError(kDcb, EINVAL);
    }

    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (FParity) {
    case paNone:
        break;
    case paOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case paEven:
        t.c_cflag |= PARENB;
        break;
    case paMark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case paSpace:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }

    if (FStopbits == sb10)
        t.c_cflag &= ~CSTOPB;
    else
        t.c_cflag |= CSTOPB;

    switch (FFlowControl) {
    case fcDefault:
        break;
    case fcNone:
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        break;
    case fcCTS:
        t.c_cflag |= CRTSCTS;
        break;
    case fcSoftware:
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        break;
    default:
        throw ECommError(kDcb, EINVAL); // DSR/DTR flow control has no termios form
    }

    if (FOptions & coParityCheck)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;

    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(FHandle, TCSANOW, &t) != 0) throw ECommError(kDcb, errno);
}

void TCustomComm::ReleaseHandle() {
    if (FHandle < 0) return;
    // The exclusive flag belongs to the tty, not to this descriptor: clear it so that the
    // next open succeeds while another descriptor (a pty's owner) keeps the tty alive.
    ::ioctl(FHandle, TIOCNXCL);
    ::flock(FHandle, LOCK_UN);
    ::close(FHandle);
    FHandle = -1;
}

void TCustomComm::Close() {
    std::lock_guard<std::mutex> guard(FLock);
    ReleaseHandle();
}

int TCustomComm::Write(const void* buf, int count) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!Enabled()) throw ECommError(kWriteError, -1);
    if (count <= 0) return 0;

    const auto deadline = DeadlineAfter(FWriteTimeout);
    const auto* p = static_cast<const unsigned char*>(buf);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw ECommError(kWriteError, errno);

        // The driver's queue is full: wait for room until the time limit.
        if (Clock::now() >= deadline) return -1;
        pollfd pfd{FHandle, POLLOUT, 0};
        const timespec left = Remaining(deadline);
        const int r = ::ppoll(&pfd, 1, &left, nullptr);
        if (r < 0 && errno != EINTR) throw ECommError(kWriteError, errno);
        if (r > 0 && (pfd.revents & kFailed)) throw ECommError(kWriteError, EIO);
    }
    return done;
}

int TCustomComm::Read(void* buf, int count) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!Enabled()) throw ECommError(kReadError, -1);
    if (count <= 0) return 0;

    for (;;) {
        const ssize_t n = ::read(FHandle, buf, static_cast<size_t>(count));
        if (n > 0) return static_cast<int>(n);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) throw ECommError(kReadError, errno);
        }
        // With VMIN=0 and VTIME=0 a tty read returns 0 both when nothing has arrived and
        // when the line has hung up; only the poll state tells them apart.
        if (HungUp(FHandle)) throw ECommError(kReadError, EIO);
        return 0;
    }
}

bool TCustomComm::WaitReadable(double timeoutMs) {
    if (!Enabled()) return false;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd p{FHandle, POLLIN, 0};
        const timespec left = Remaining(deadline);
        const int r = ::ppoll(&p, 1, &left, nullptr);
        if (r > 0) return true; // data, hang-up or error: a Read will tell
        if (r < 0 && errno != EINTR) return true;
        if (r == 0 && Clock::now() >= deadline) return false;
    }
}

void TCustomComm::PurgeIn() {
    if (Enabled()) ::tcflush(FHandle, TCIFLUSH);
}

void TCustomComm::PurgeOut() {
    if (Enabled()) ::tcflush(FHandle, TCOFLUSH);
}

int TCustomComm::InQueCount() const {
    int n = 0;
    if (!Enabled() || ::ioctl(FHandle, FIONREAD, &n) != 0) return -1;
    return n;
}

int TCustomComm::OutQueCount() const {
    int n = 0;
    if (!Enabled() || ::ioctl(FHandle, TIOCOUTQ, &n) != 0) return -1;
    return n;
}

void TCustomComm::RequireOpen() const {
    if (!Enabled()) throw ECommError(kNotOpen, -1);
}

void TCustomComm::ModemLines(int bits, bool state) {
    RequireOpen();
    if (::ioctl(FHandle, state ? TIOCMBIS : TIOCMBIC, &bits) != 0) throw ECommError(kEscape, errno);
}

bool TCustomComm::ModemLine(int bit) const {
    int bits = 0;
    if (!Enabled() || ::ioctl(FHandle, TIOCMGET, &bits) != 0) return false;
    return (bits & bit) != 0;
}

void TCustomComm::SetDTRState(bool state) {
    ModemLines(TIOCM_DTR, state);
}

void TCustomComm::SetRTSState(bool state) {
    ModemLines(TIOCM_RTS, state);
}

void TCustomComm::SetBREAKState(bool state) {
    RequireOpen();
    if (::ioctl(FHandle, state ? TIOCSBRK : TIOCCBRK) != 0) throw ECommError(kEscape, errno);
    ::tcflush(FHandle, TCIOFLUSH);
}

void TCustomComm::SetXONState(bool state) {
    RequireOpen();
    if (::tcflow(FHandle, state ? TCOON : TCOOFF) != 0) throw ECommError(kEscape, errno);
}

bool TCustomComm::CTS() const {
    return ModemLine(TIOCM_CTS);
}
bool TCustomComm::DSR() const {
    return ModemLine(TIOCM_DSR);
}
bool TCustomComm::RING() const {
    return ModemLine(TIOCM_RNG);
}
bool TCustomComm::RLSD() const {
    return ModemLine(TIOCM_CAR);
}

void TCustomComm::SetDeviceName(const QString& name) {
    if (Enabled() && name != FDeviceName) throw ECommError(kAlreadyOpen, -1);
    FDeviceName = name;
}

void TCustomComm::SetReadBufSize(int size) {
    if (Enabled() && size != FReadBufSize) throw ECommError(kAlreadyOpen, -1);
    FReadBufSize = size;
}

void TCustomComm::SetWriteBufSize(int size) {
    if (Enabled() && size != FWriteBufSize) throw ECommError(kAlreadyOpen, -1);
    FWriteBufSize = size;
}

// Stores a line setting and, while open, applies it at once; a setting the port refuses
// leaves the previous value in place.
template <class T> void TCustomComm::ChangeLine(T& field, T value) {
    const T old = field;
    field = value;
    if (!Enabled()) return;
    try {
        ApplySettings();
    } catch (...) {
        field = old;
        throw;
    }
}

void TCustomComm::SetBaudRate(TBaudrate rate) {
    const auto index = static_cast<size_t>(rate);
    if (index >= std::size(kBaudValues)) throw ECommError(kDcb, EINVAL);
    const TBaudrate oldRate = FBaudRate;
    FBaudRate = rate;
    try {
        ChangeLine(FBaudData, kBaudValues[index]);
    } catch (...) {
        FBaudRate = oldRate;
        throw;
    }
}

void TCustomComm::SetBaudData(int rate) {
    ChangeLine(FBaudData, rate);
}
void TCustomComm::SetParity(TParity p) {
    ChangeLine(FParity, p);
}
void TCustomComm::SetStopbits(TStopbits s) {
    ChangeLine(FStopbits, s);
}
void TCustomComm::SetDatabits(TDatabits d) {
    ChangeLine(FDatabits, d);
}
void TCustomComm::SetFlowControl(TFlowControl f) {
    ChangeLine(FFlowControl, f);
}
void TCustomComm::SetOptions(TCommOptions o) {
    ChangeLine(FOptions, o);
}
