// The link class TComSGD: transaction engine, connection, every device command and the two
// memory dumps (SGDComms.h).

#include "SGDComms.h"

#include "Ansi.h"
#include "AtomicFile.h"
#include "StUtils.h"
#include "USBtoUART.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/prctl.h>

std::atomic<uint8_t> LastComPort{0};

namespace {

using Clock = std::chrono::steady_clock;

// The data flash: 32 blocks of 256 pages of 132 bytes.
constexpr uint32_t kDataFlashSize = 32u * 256u * 132u; // 1081344

// One byte on the line at 115200 baud (ten bits), in milliseconds.
constexpr double kByteMs = 10.0 * 1000.0 / 115200.0;
// How often a long wait for a reply lets a window work (OnIdle).
constexpr auto kIdleEvery = std::chrono::milliseconds(50);
// A wait that ends this much later than it was asked to, or a step of the link's own work
// (sending the request, reading the port) that takes this long, means the link's thread was
// held up (a busy or stalled machine, a port slow to take the request). That time is not
// the detector's: after it the detector has its limit again, at most kHeldUpGrace, and the
// limit of one transfer moves on by kMostHeldUp at most.
constexpr auto kHeldUpAfter = std::chrono::milliseconds(20);
constexpr auto kHeldUpGrace = std::chrono::milliseconds(200);
constexpr auto kMostHeldUp = std::chrono::milliseconds(2000);

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Clock::duration fromMs(double ms) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

bool acknowledged(uint8_t status) {
    return status == stOK || status == stRefused || status == stError || status == stChecksum;
}

// Commands whose data reply repeats the command code.
bool repeatsCode(uint8_t cmd) {
    return (cmd >= 0x17 && cmd <= 0x19) || (cmd >= 0x20 && cmd <= 0x2F) || cmd == 0x68 ||
           cmd == 0xA0;
}

// Whether the scan of a handshake read stops at an acknowledge or a refusal: checksummed
// pairs are skipped, a pair with a wrong checksum ends the scan.
bool endsHandshake(const uint8_t* buf, int n) {
    for (int pos = 0; n - pos >= 2; pos += 2) {
        if (buf[pos + 1] != FrameChecksum(buf + pos, 1)) return false;
        if (buf[pos] == 0xEA || buf[pos] == 0xEB) return true;
    }
    return false;
}

} // namespace

QString HexLine(const uint8_t* data, int n) {
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(n * 3);
    for (int i = 0; i < n; ++i) {
        out += QLatin1Char(digits[data[i] >> 4]);
        out += QLatin1Char(digits[data[i] & 0x0F]);
        out += QLatin1Char(' ');
    }
    return out;
}

TComSGD::TComSGD() {
    RSCom.SetReadTimeout(10);
    RSCom.SetReadBufSize(128);
}

TComSGD::~TComSGD() {
    ComClose();
}

void TComSGD::Report(const QDateTime& when, const QString& line) {
    if (OnRead) OnRead(when, line);
}

void TComSGD::WaitMs(double rMs) {
    SleepUntil(Clock::now() + fromMs(rMs));
}

void TComSGD::Pause(double rMs) {
    const auto until = Clock::now() + fromMs(rMs);
    if (OnPause) OnPause();
    SleepUntil(until);
}

uint8_t TComSGD::SendCmd(uint8_t nLogMode, uint8_t nCmd, uint8_t nParam, int nExpect,
                         float rTimeOut) {
    return SendFrame(nLogMode, nCmd, nParam, nullptr, 0, nExpect, rTimeOut);
}

uint8_t TComSGD::SendFrame(uint8_t nLogMode, uint8_t nCmd, uint8_t nParam, const uint8_t* Data,
                           int nLen, int nExpect, float rTimeOut) {
    int n = 0;
    if (nCmd != 0) {
        FSendBuf.mBuf[n++] = nCmd;
        FSendBuf.mBuf[n++] = nParam;
    }
    nLen = std::clamp(nLen, 0, static_cast<int>(sizeof FSendBuf.mBuf) - n - 1);
    if (nLen > 0) std::memcpy(FSendBuf.mBuf + n, Data, static_cast<size_t>(nLen));
    n += nLen;
    FSendBuf.mBuf[n] = FrameChecksum(FSendBuf.mBuf, n);
    FSendBuf.mData = n + 1;
    FReadBuf.mData = 0;
    return Transfer(nLogMode, nExpect, rTimeOut);
}

uint8_t TComSGD::Transfer(uint8_t nLogMode, int nExpect, float rTimeOut) {
    uint8_t status = stPortError;
    FSendTime = QDateTime::currentDateTime();
    FSendLog = nLogMode == 2 ? QString()
                             : QStringLiteral("[SEND] ") + HexLine(FSendBuf.mBuf, FSendBuf.mData);
    FRevLog.clear();
    FReadBuf.mData = 0;
    const int L = std::clamp(nExpect, 0, static_cast<int>(sizeof FReadBuf.mBuf));
    const auto start = Clock::now();
    FSendTick = start;
    FRevTick = start;
    const auto limit = fromMs(static_cast<double>(rTimeOut) * 1000.0);
    auto deadline = start + limit;
    auto idleAt = start + kIdleEvery;
    Clock::duration heldUp{};
    auto lastLook = start;
    // Reads the clock, which the thread was to read again at `due`. When it comes back well
    // after that, the thread was held up and the detector gets its time again.
    const auto look = [&](Clock::time_point due) {
        const auto now = Clock::now();
        lastLook = now;
        if (now - due <= kHeldUpAfter) return now;
        const auto again = now + std::min<Clock::duration>(limit, kHeldUpGrace);
        if (again <= deadline) return now;
        const auto credit = std::min<Clock::duration>(again - deadline, kMostHeldUp - heldUp);
        heldUp += credit;
        deadline += credit;
        return now;
    };
    // Waits until `until` at the latest (the port becomes readable, or a plain sleep).
    const auto waitUntil = [&](Clock::time_point until, bool sleep) {
        until = std::max(until, look(lastLook));
        if (sleep) {
            SleepUntil(until);
        } else {
            RSCom.WaitReadable(
                std::chrono::duration<double, std::milli>(until - Clock::now()).count());
        }
        look(until);
    };
    bool failed = false;
    try {
        RSCom.PurgeIn();
        status = stNoAnswer;
        RSCom.Write(FSendBuf.mBuf, FSendBuf.mData);
        // Collect until L bytes are in or the time is up. The port is waited on with the
        // remaining time, so no processor time is spent while the detector is silent. The
        // port is read once more when the time is up: a reply that came in while this
        // thread was held up (a long paint in OnIdle, a busy computer) is in the port's
        // buffer and arrived in time. Time the computer held the thread up (a wait it
        // overran, a request the port was slow to take) does not count against the
        // detector: a held-up machine also holds up the delivery of the reply from the
        // cradle's bridge into the port's buffer, and a detector cannot answer a request
        // before it has it.
        while (status == stNoAnswer) {
            const bool timeUp = look(lastLook) >= deadline;
            const int room = static_cast<int>(sizeof FReadBuf.mBuf) - FReadBuf.mData;
            const int got = RSCom.Read(FReadBuf.mBuf + FReadBuf.mData, std::min(L + 10, room));
            if (got > 0) {
                FReadBuf.mData += got;
                if (FReadBuf.mData >= L) {
                    status = stOK;
                    break;
                }
            }
            if (timeUp) break;
            if (got > 0) {
                // The rest cannot come faster than the line carries it: look again after
                // half of its wire time, so a slow line does not wake the thread per byte.
                const auto rest = fromMs((L - FReadBuf.mData) * kByteMs / 2);
                if (rest > fromMs(0.2)) waitUntil(std::min(deadline, Clock::now() + rest), true);
            }
            if (Clock::now() >= deadline) continue;
            if (!OnIdle) {
                waitUntil(deadline, false);
                continue;
            }
            // A long wait (the execute command's 3 s) lets a window paint every 50 ms; the
            // usual reply comes long before the first of these.
            if (Clock::now() >= idleAt) {
                OnIdle();
                // The window's own work is not time the thread was held up: a reply that came
                // meanwhile is in the port's buffer, read when the time is up.
                lastLook = Clock::now();
                idleAt = lastLook + kIdleEvery;
            }
            waitUntil(std::min(deadline, Clock::now() + kIdleEvery), false);
        }
        FRevTime = QDateTime::currentDateTime();
        FRevTick = Clock::now();
        FRevLog = HexLine(FReadBuf.mBuf, FReadBuf.mData);
        if (status == stOK) {
            QString label;
            const uint8_t* r = FReadBuf.mBuf;
            if (L >= 1 && FrameChecksum(r, L - 1) == r[L - 1]) {
                if (L <= 2) {
                    switch (r[0]) {
                    case 0x00:
                    case 0xE2:
                        status = stNoAnswer;
                        label = QStringLiteral("NORESPONSE:");
                        break;
                    case 0xEA:
                        label = QStringLiteral("ACK:");
                        break;
                    case 0xEB:
                        status = stRefused;
                        label = QStringLiteral("NAK:");
                        break;
                    default:
                        status = stError;
                        label = QStringLiteral("ERROR:");
                    }
                } else {
                    const uint8_t sent = FSendBuf.mBuf[0];
                    const bool known = repeatsCode(sent) || sent == cmdReadPage;
                    const uint8_t want = sent == cmdReadPage ? uint8_t{cmdPageReply} : sent;
                    if (!known) {
                        status = stError;
                        label = QStringLiteral("UNKNOWN:");
                    } else if (r[0] == want) {
                        label = QStringLiteral("DATA:");
                    } else {
                        status = stError;
                        label = QStringLiteral("ERROR_RET:");
                    }
                }
            } else if (L == 2 && r[0] == 0xEA && r[1] == 0xEC) {
                label = QStringLiteral("WRONGACK:");
            } else {
                status = stChecksum;
                label = QStringLiteral("CRCERROR:");
            }
            FRevLog.prepend(label);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        status = stPortError;
        if (!FRevTime.isValid() || FRevTime < FSendTime) FRevTime = QDateTime::currentDateTime();
        if (FRevTick <= FSendTick) FRevTick = Clock::now();
    }
    FRevLog.prepend(QStringLiteral("[READ] "));
    Pause(1.0);
    if (nLogMode == 0) {
        Report(FSendTime, FSendLog);
        Report(FRevTime, FRevLog);
    }
    return status;
}

// ---------------------------------------------------------------- connection

void TComSGD::ComOpen(int nPort) {
    if (RSCom.Enabled()) return;
    QString path = PortDevicePath(static_cast<uint8_t>(std::clamp(nPort, 0, 255)));
    if (path.isEmpty()) path = QStringLiteral("/dev/null-port-%1").arg(nPort); // opens nothing
    ComOpenPath(path);
}

void TComSGD::ComOpenPath(const QString& path) {
    if (RSCom.Enabled()) return;
    SharpenTimers();
    RSCom.SetDeviceName(path);
    RSCom.SetBaudData(115200);
    RSCom.SetDatabits(da8);
    RSCom.SetStopbits(sb10);
    RSCom.SetParity(paNone);
    try {
        RSCom.Open();
    } catch (...) {
        RestoreTimers();
        throw;
    }
}

void TComSGD::ComClose() {
    if (RSCom.Enabled()) RSCom.Close();
    RestoreTimers();
}

// The kernel lets a sleeping thread wake up to its "timer slack" late (50 us by default)
// to bundle wake-ups. The handshake sleeps about a thousand times a second to a grid of
// 1.05 ms, so while a link is open the calling thread's slack is set to its minimum (1 ns)
// and given back when the link closes.
void TComSGD::SharpenTimers() {
    if (FSavedSlack >= 0) return;
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack < 0 || ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) != 0) return;
    FSavedSlack = slack;
    FSlackThread = ::pthread_self();
}

void TComSGD::RestoreTimers() {
    if (FSavedSlack < 0) return;
    // Slack belongs to a thread: only the thread that changed it can give it back.
    if (::pthread_equal(FSlackThread, ::pthread_self()))
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(FSavedSlack), 0, 0, 0);
    FSavedSlack = -1;
}

void TComSGD::BindCradle(const QString& devicePath, const QString& physicalKey) {
    FBoundDevice = devicePath;
    FBoundKey = physicalKey;
}

QString TComSGD::BoundDevicePath() const {
    if (!FBoundKey.isEmpty()) return BridgeDevicePath(FBoundKey);
    if (FBoundDevice.isEmpty() || !QFileInfo::exists(FBoundDevice)) return {};
    return FBoundDevice;
}

uint8_t TComSGD::OpenUSB(uint8_t nPort, float rTimeOut) {
    if (Bound()) {
        // One cradle: its port or nothing; the process-wide port state is not touched.
        const QString path = BoundDevicePath();
        if (path.isEmpty()) return stNoBridge;
        try {
            ComOpenPath(path);
        } catch (const ECommError& e) {
            // The device went away between the look and the open (a pseudo-terminal whose
            // other end closed answers EIO): the cradle is not there. Any other refusal (busy,
            // no access) is the port's error, raised as for every link.
            if (e.ErrorCode == ENOENT || e.ErrorCode == ENODEV || e.ErrorCode == ENXIO ||
                e.ErrorCode == EIO)
                return stNoBridge;
            throw;
        }
        const uint8_t status = Connect(rTimeOut);
        if (status == 0) WaitMs(5.0);
        return status;
    }
    uint8_t status = FindUSBPorts();
    if (status != 0) return status;
    if (std::find(USBPortList.begin(), USBPortList.end(), nPort) == USBPortList.end()) nPort = 0;
    if (nPort != 0) {
        ComOpen(nPort);
        status = Connect(rTimeOut);
        if (status == 0) {
            LastComPort = nPort;
            Pause(5.0);
        }
        return status;
    }
    const std::vector<uint8_t> ports = USBPortList;
    for (uint8_t p : ports) {
        ComOpen(p);
        status = Connect(rTimeOut);
        if (status == 0) {
            LastComPort = p;
            Pause(5.0);
            return 0;
        }
        CloseUSB(status);
    }
    return status;
}

void TComSGD::CloseUSB(uint8_t nStatus) {
    if (acknowledged(nStatus)) Kill();
    ComClose();
}

uint8_t TComSGD::Connect(float rTimeOut) {
    static const uint8_t handshake[2] = {cmdHandshake, 0x95};
    uint8_t status = stNoHandshake;
    int attempts = 0;
    const auto start = Clock::now();
    auto idleAt = start + std::chrono::milliseconds(50);
    // The attempts follow a grid of absolute moments 1.05 ms apart on the monotonic clock:
    // the time a write, a wake-up or a late timer takes is made up in the next slots instead
    // of adding up, so the pace holds on average (attempts made up back to back are spaced
    // by the line itself, 0.17 ms a pair). After a stall of more than 250 ms (a machine
    // that froze) the grid starts again from now rather than sending all the missed
    // attempts in one long burst.
    const auto slot = fromMs(1.05);
    const auto kCatchUp = std::chrono::milliseconds(250);
    auto target = start;
    while (secondsSince(start) < static_cast<double>(rTimeOut) && status != stOK &&
           status != stPortError) {
        target += slot;
        if (const auto now = Clock::now(); target < now - kCatchUp) target = now + slot;
        ++attempts;
        try {
            RSCom.Write(handshake, 2);
        } catch (const std::exception&) {
            status = stPortError;
        }
        if (status != stNoHandshake) {
            SleepUntil(target);
            continue;
        }
        // Collect what arrives until the attempt's 1.05 ms are over, as one read at its end
        // would, but go on at once when the bytes already hold the answer that ends the
        // handshake. The port is waited on, not polled.
        uint8_t buf[10];
        int n = 0;
        try {
            for (;;) {
                const double leftMs =
                    std::chrono::duration<double, std::milli>(target - Clock::now()).count();
                // Nothing by the attempt's end: no read needed (a hang-up wakes the wait).
                if (leftMs > 0 && !RSCom.WaitReadable(leftMs)) break;
                const int got = RSCom.Read(buf + n, 10 - n);
                if (got > 0) n += got;
                if (endsHandshake(buf, n) || n == 10 || Clock::now() >= target) break;
            }
        } catch (const std::exception&) {
            status = stPortError;
            continue;
        }
        if (n >= 2) status = stOK;
        int pos = 0;
        // Skip correctly checksummed pairs (such as an echoed E2 95) until an acknowledge
        // or refusal; a pair with a wrong checksum ends the scan of this read.
        while (status == stOK) {
            const uint8_t b0 = buf[pos], b1 = buf[pos + 1];
            if (b1 == FrameChecksum(&b0, 1)) {
                Report(QDateTime::currentDateTime(), HexLine(buf + pos, n - pos));
                if (b0 == 0xEA || b0 == 0xEB) break;
                pos += 2;
                if (n - pos < 2) status = stNoHandshake;
            } else {
                status = stNoHandshake;
            }
        }
        // No answer yet: keep the pace of one handshake every 1.05 ms.
        if (status == stNoHandshake) SleepUntil(target);
        if (OnIdle && status == stNoHandshake && Clock::now() >= idleAt) {
            OnIdle();
            idleAt = Clock::now() + std::chrono::milliseconds(50);
        }
    }
    try {
        RSCom.PurgeIn();
    } catch (const std::exception&) {}
    if (OnRead) {
        QString secs = QString::number(secondsSince(start), 'f', 3);
        secs.replace(QLatin1Char('.'), UserLocale().decimalPoint());
        Report(QDateTime::currentDateTime(),
               QStringLiteral("[CHECK TIME] %1 (%2)").arg(secs).arg(attempts));
    }
    WaitMs(1.0);
    try {
        RSCom.PurgeIn();
    } catch (const std::exception&) {}
    WaitMs(1.0);
    return status;
}

uint8_t TComSGD::ConnectCheck() {
    static const uint8_t handshake[1] = {cmdHandshake};
    return SendFrame(0, 0, 0, handshake, 1, 2, 0.1f);
}

uint8_t TComSGD::Kill() {
    return SendCmd(0, cmdKill, 0, 2, 0.1f);
}

// ---------------------------------------------------------------- commands

uint8_t TComSGD::RequireIdenty(RSGDIdenty& mData) {
    const uint8_t status = SendCmd(0, cmdIdentity, 0, 20, 0.1f);
    if (status == 0) std::memcpy(&mData, FReadBuf.mBuf + 1, sizeof mData);
    return status;
}

uint8_t TComSGD::ResetUnit(uint8_t nMode) {
    if (nMode != 20 && nMode != 26 && nMode != 27 && nMode != 28 && nMode != 29) return stError;
    return SendCmd(0, nMode, 0, 2, 0.1f);
}

uint8_t TComSGD::ReadUnitCFGData(RSGDUnitCFG& mData) {
    uint8_t status = SendCmd(0, cmdSelectUnit, 0, 2, 0.1f);
    if (status == 0) status = SendCmd(0, cmdReadPage, 0, 131, 0.1f);
    if (status == 0) DecodeUnitCFG(FReadBuf, mData);
    return status;
}

uint8_t TComSGD::ReadGasCFGData(RSGDGasCFG& mData) {
    uint8_t status = SendCmd(0, cmdSelectGas, 0, 2, 0.1f);
    if (status == 0) status = SendCmd(0, cmdReadPage, 0, 131, 0.1f);
    if (status == 0) DecodeGasCFG(FReadBuf, mData);
    return status;
}

uint8_t TComSGD::WriteBlock(uint8_t nSelect, const RCommBuf& mBuf, uint8_t nSize) {
    uint8_t status = SendCmd(0, nSelect, 0, 2, 0.1f);
    if (status == 0) status = SendCmd(0, cmdAnnounce, nSize, 2, 0.1f);
    if (status == 0) status = SendFrame(0, cmdWriteData, 0, mBuf.mBuf, nSize, 2, 0.1f);
    return status;
}

uint8_t TComSGD::WriteUnitCFGData(RCommBuf mBuf, uint8_t nSize) {
    return WriteBlock(cmdSelectUnit, mBuf, nSize);
}

uint8_t TComSGD::WriteGasCFGData(RCommBuf mBuf, uint8_t nSize) {
    return WriteBlock(cmdSelectGas, mBuf, nSize);
}

uint8_t TComSGD::CommandThenRaw(uint8_t nCmd, const uint8_t* Data, int nLen) {
    uint8_t status = SendCmd(0, nCmd, 0, 2, 0.1f);
    if (status == 0) status = SendFrame(0, 0, 0, Data, nLen, 2, 0.1f);
    return status;
}

uint8_t TComSGD::WriteTimeData(uint32_t nTime) {
    const uint8_t raw[4] = {static_cast<uint8_t>(nTime), static_cast<uint8_t>(nTime >> 8),
                            static_cast<uint8_t>(nTime >> 16), static_cast<uint8_t>(nTime >> 24)};
    return CommandThenRaw(cmdSetTime, raw, 4);
}

uint8_t TComSGD::WriteLogoData(const QByteArray& sData) {
    uint8_t raw[16] = {};
    std::memcpy(raw, sData.constData(), static_cast<size_t>(std::min<qsizetype>(sData.size(), 16)));
    return CommandThenRaw(cmdSetLogo, raw, 16);
}

uint8_t TComSGD::WriteSimulData(int nIdex, uint16_t nData) {
    const uint8_t raw[3] = {static_cast<uint8_t>(nIdex), static_cast<uint8_t>(nData),
                            static_cast<uint8_t>(nData >> 8)};
    return CommandThenRaw(cmdSimulation, raw, 3);
}

uint8_t TComSGD::UnitSave() {
    return SendCmd(0, cmdUnitSave, 0, 2, 0.1f);
}

uint8_t TComSGD::LogReset(uint8_t nMode) {
    return SendCmd(0, cmdLogReset, nMode, 2, 0.1f);
}

uint8_t TComSGD::LoadEvent(uint8_t nCom, RCommBuf& mBuf, int nSize) {
    uint8_t status = stError;
    if (nCom == cmdEventLog || nCom == cmdEventLog2) status = SendCmd(0, nCom, 0, 2, 0.1f);
    if (status != 0) {
        if (OnIdle) {
            const auto end = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < end) {
                OnIdle();
                SleepUntil(std::min(end, Clock::now() + std::chrono::milliseconds(50)));
            }
        } else {
            WaitSeconds(1.0f);
        }
        return status;
    }
    // The buffer holds at most eight pages.
    nSize = std::min(nSize, static_cast<int>(sizeof mBuf.mBuf));
    int offset = 0;
    uint8_t page = 0;
    while (offset < nSize) {
        status = SendCmd(0, cmdReadPage, page, 131, 0.1f);
        if (status != 0) break;
        std::memcpy(mBuf.mBuf + offset, FReadBuf.mBuf + 2, 128);
        mBuf.mData = offset + 128;
        offset += 128;
        ++page;
    }
    return status;
}

uint8_t TComSGD::DfLog(uint8_t nType) {
    return SendCmd(0, cmdDfLog, nType, 2, 0.1f);
}

uint8_t TComSGD::RequireSensor(RSensorLog& mData, uint8_t nMode) {
    const uint8_t status = SendCmd(0, static_cast<uint8_t>(cmdSensor + nMode), 0, 8, 0.1f);
    if (status == 0) std::memcpy(&mData, FReadBuf.mBuf + 1, sizeof mData);
    return status;
}

uint8_t TComSGD::RequireSensorInform(RSGDSensorInform& mData) {
    const uint8_t status = SendCmd(0, cmdSensorInform, 0, 72, 0.1f);
    if (status == 0) std::memcpy(&mData, FReadBuf.mBuf + 1, sizeof mData);
    return status;
}

uint8_t TComSGD::GasCalibration(uint8_t nCom) {
    uint8_t status = SendCmd(0, cmdSelectGas, 0, 2, 0.1f);
    if (status == 0) status = SendCmd(0, nCom, 0, 2, 0.5f);
    return status;
}

uint8_t TComSGD::AVOn(uint8_t nDevice) {
    return SendCmd(0, cmdAVOn, nDevice, 2, 0.1f);
}

uint8_t TComSGD::UpgradeStart() {
    return SendCmd(0, cmdUpgradeStart, 0, 2, 0.1f);
}

uint8_t TComSGD::UpgradeData(uint8_t nIndex, RCommBuf mBuf) {
    uint8_t status = stNoAnswer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = SendCmd(0, cmdAnnounce, 128, 2, 0.1f);
        if (status == 0) status = SendFrame(0, cmdWriteData, nIndex, mBuf.mBuf, 128, 2, 0.1f);
        if (status == 0) return 0;
        WaitSeconds(0.1f);
    }
    return status;
}

uint8_t TComSGD::UpgradeExecute() {
    return SendCmd(0, cmdUpgradeExecute, 0, 2, 3.0f);
}

uint8_t TComSGD::OptionExecute(uint8_t nSelector, uint8_t (&mData)[8]) {
    const uint8_t cmd = nSelector == 1 ? 0x18 : nSelector == 2 ? 0x17 : 0x19;
    const uint8_t status = SendCmd(0, cmd, 0, 10, 0.1f);
    if (status == 0) std::memcpy(mData, FReadBuf.mBuf + 1, 8);
    return status;
}

// ---------------------------------------------------------------- memory dumps

uint8_t TComSGD::ReadPageRetry(uint8_t nPage, int nExpect) {
    uint8_t status = stNoAnswer;
    for (int attempt = 0; attempt < 3; ++attempt) {
        status = SendCmd(0, cmdReadPage, nPage, nExpect, 0.1f);
        if (status == 0) break;
    }
    return status;
}

uint8_t TComSGD::ReadEEPROMData(const QString& sName) {
    // The dump replaces sName only when it was written whole, so a disk that fails half-way
    // never leaves a damaged file; a link failure still gives the header and the pages read
    // before it, a visibly short dump, with the link's status.
    TAtomicFile file;
    auto fail = [&](const char* what) {
        throw EFileError(QStringLiteral("%1 %2: %3")
                             .arg(QString::fromLatin1(what), sName, file.ErrorString())
                             .toStdString());
    };
    if (!file.Open(sName)) fail("Cannot create file");
    const QChar sep = CsvSeparator();
    QString text = QStringLiteral("SEP=") + sep + QStringLiteral("\r\n");
    uint8_t status = SendCmd(0, cmdSelectEeprom, 0, 2, 0.1f);
    for (int p = 0; status == 0 && p < 16; ++p) {
        status = ReadPageRetry(static_cast<uint8_t>(p), 131);
        if (status != 0) break;
        text += QStringLiteral("%1").arg(p * 128, 4, 16, QLatin1Char('0')).toUpper() + sep;
        for (int i = 0; i < 128; ++i)
            text += QString::number(FReadBuf.mBuf[2 + i]) + sep;
        text += QStringLiteral("\r\n");
    }
    if (!file.Write(ToAnsi(text)) || !file.Commit()) fail("Cannot write file");
    return status;
}

uint8_t TComSGD::ReadDFData() {
    DataLogList.clear();
    uint8_t status = SendCmd(0, cmdDfSize, 0, 6, 0.1f);
    if (status != 0) return status;
    uint32_t size = 0;
    std::memcpy(&size, FReadBuf.mBuf + 1, 4);
    // 0 stands for the whole flash. A larger answer than the flash holds (a garbled reply,
    // FF FF FF FF) is read as the whole flash too: taken as it stands it would run the block
    // number past the last block and the byte count past its end, so the read would never
    // end and the list would grow without limit.
    if (size == 0 || size > kDataFlashSize) size = kDataFlashSize;
    if (OnMaxProgress) OnMaxProgress(static_cast<int>(size));

    uint32_t done = 0, restartDone = 0;
    size_t count = 0, restartCount = 0;
    int page = 0, block = 0;
    uint8_t pair[264];
    while (done < size) {
        if (page == 0) {
            restartCount = count;
            restartDone = done;
            status = SendCmd(0, cmdSelectDfBlock, static_cast<uint8_t>(block), 2, 0.1f);
        }
        if (status == 0) {
            status = ReadPageRetry(static_cast<uint8_t>(page), 135);
            if (status == 0) {
                std::memcpy(pair, FReadBuf.mBuf + 2, 132);
                status = ReadPageRetry(static_cast<uint8_t>(page + 1), 135);
                if (status == 0) std::memcpy(pair + 132, FReadBuf.mBuf + 2, 132);
            }
        }
        if (status == 0) {
            for (int k = 0; k < 24; ++k) {
                const uint8_t* r = pair + k * 11;
                if (std::all_of(r, r + 11, [](uint8_t b) { return b == 0xFF; })) {
                    DataLogList.resize(count + static_cast<size_t>(k));
                    return 0;
                }
                uint32_t word;
                std::memcpy(&word, r, 4);
                int16_t raw;
                std::memcpy(&raw, r + 5, 2);
                RSGDDataLog rec{};
                rec.mTime = word & 0x0FFFFFFFu;
                rec.mADC = static_cast<uint16_t>(r[4] + 256 * (word >> 28));
                rec.mStatus = r[7];
                rec.mAlarm = r[8];
                rec.mTemperature = static_cast<float>(static_cast<int8_t>(r[9]));
                rec.mBattery = static_cast<float>(r[10]) / 100.0f + 2.0f;
                static const float divisors[4] = {1.0f, 10.0f, 100.0f, 1000.0f};
                rec.mReading =
                    raw == 32767 ? 100000.0f : static_cast<float>(raw) / divisors[rec.mStatus & 3];
                const size_t at = count + static_cast<size_t>(k);
                if (DataLogList.size() <= at) DataLogList.resize(at + 1);
                DataLogList[at] = rec;
            }
            count += 24;
            page += 2;
            if (page > 255) {
                page = 0;
                ++block;
            }
            done += 264;
            if (OnProgress) OnProgress(static_cast<int>(done));
            if (done < size && OnStopRequested && OnStopRequested()) return stStopped;
        } else {
            const bool again = OnAskYesNo && OnAskYesNo(LangText(104), LangText(105));
            if (!again) return status;
            status = Connect(5.0f);
            if (status != 0) return status;
            WaitMs(5.0);
            page = 0;
            count = restartCount;
            done = restartDone;
            // The block is read again from its start: what was taken from it is dropped so
            // that its records replace those rather than follow them.
            DataLogList.resize(count);
        }
    }
    return status;
}
