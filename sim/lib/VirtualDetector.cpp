// The pty server around DetectorCore: one thread blocks in ppoll() on the pty master and
// an eventfd (for stop), feeds what arrives to the core and writes the replies, byte-paced
// at 115200 baud when asked to.

#include "VirtualDetector.h"

#include "DetectorCore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

using detail::Clock;

namespace {

// One byte on the wire at 115200 baud, 8N1: ten bits.
Clock::duration wireTime(size_t bytes) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<long long>(bytes) * 10'000'000'000LL / 115200));
}

// Turns off all terminal processing and sets both speeds to 115200. With VMIN and VTIME at 0, a
// read returns at once with whatever is buffered, possibly nothing. Returns false only if reading
// or applying the attributes fails.
bool makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

// Holds all serving state. The mutex guards every field, and the serving thread keeps it locked
// except while it waits in ppoll().
struct VirtualDetector::Impl {
    explicit Impl(const Options& o) : core(detail::defaultMemory(o)), paced(o.paced) {}

    // A reply waiting for its time on the line.
    struct Pending {
        // The bytes still to go out; the reply's bytes are moved in by enqueue.
        std::vector<uint8_t> bytes;
        Clock::time_point start; // when its first byte may go
        // Copied from the pacing setting when queued, so a later setPaced call does not change
        // replies already waiting.
        bool paced = false;
        // How many bytes write() has already taken. It stays within bytes.size(), and the entry is
        // dropped when it reaches that size.
        size_t sent = 0;
    };

    // Mutable so the const getters can lock it.
    mutable std::mutex mutex;
    detail::DetectorCore core;
    bool paced = false;

    // The pty master; -1 before start and after closeLine.
    int master = -1;
    // A slave descriptor held open by the detector itself, next to whatever the tool opens.
    int ownSlave = -1;
    // An eventfd whose only job is to wake ppoll() when stop is called.
    int wake = -1;
    std::string path;
    std::thread thread;
    bool started = false;
    bool stopping = false;
    // Once set, run's loop ends and enqueue and pump stop producing output.
    bool lineClosed = false;
    std::deque<Pending> out;
    // When the paced line finishes the last queued reply. A following paced reply may not start
    // before it, so replies never overlap on the wire.
    Clock::time_point lineFreeAt{};

    void run();
    void enqueue(std::vector<detail::Reply>& replies, Clock::time_point now);
    // Writes what is due; returns when the next byte is due, and sets wantWrite when the
    // pty is full.
    std::optional<Clock::time_point> pump(Clock::time_point now, bool& wantWrite);
    void closeLine();
};

// Descriptors are set to -1 after closing, so a second call closes nothing again. The wake eventfd
// stays open; stop closes it.
void VirtualDetector::Impl::closeLine() {
    if (ownSlave >= 0) close(ownSlave);
    if (master >= 0) close(master);
    ownSlave = master = -1;
    out.clear();
    lineClosed = true;
}

// Turns the core's replies into timed queue entries and empties the vector for reuse. A disconnect
// reply closes the line and drops every reply after it.
void VirtualDetector::Impl::enqueue(std::vector<detail::Reply>& replies, Clock::time_point now) {
    for (auto& r : replies) {
        if (lineClosed) break;
        if (r.disconnect) {
            closeLine();
            break;
        }
        Clock::time_point ready = now;
        // Paced: the frame is in only when its last byte would have crossed the wire.
        if (paced) ready = std::max(now, r.frameStart + wireTime(r.frameLength));
        // The delay is added after pacing, so a Delay fault counts from when the request fully
        // arrived.
        ready += std::chrono::milliseconds(r.delayMs);
        // A reply with no bytes queues nothing and leaves lineFreeAt untouched.
        if (r.bytes.empty()) continue;
        Pending p;
        p.paced = paced;
        // Example: ready at T while the line is busy until T+100 µs. The reply starts at T+100 µs,
        // and its 5 bytes move lineFreeAt to start + 434027 ns.
        p.start = paced ? std::max(ready, lineFreeAt) : ready;
        if (paced) lineFreeAt = p.start + wireTime(r.bytes.size());
        p.bytes = std::move(r.bytes);
        out.push_back(std::move(p));
    }
    replies.clear();
}

// Drains the queue front to back. A finished entry is popped so the next one may go in the same
// call. It stops at the first entry not yet due, at a partly due paced entry, or at a full pty.
std::optional<Clock::time_point> VirtualDetector::Impl::pump(Clock::time_point now,
                                                             bool& wantWrite) {
    wantWrite = false;
    while (!out.empty() && !lineClosed) {
        Pending& p = out.front();
        // Nothing of this entry is due yet, so its start becomes the wake-up time.
        if (now < p.start) return p.start;
        size_t due = p.bytes.size();
        if (p.paced) {
            // Byte i has crossed the wire, and may be handed over, at start + wireTime(i + 1);
            // count the k >= 1 with wireTime(k) <= elapsed.
            const long long elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - p.start).count();
            // This is ceil((elapsed+1)·115200/1e10) − 1. Example: an elapsed time of 86805 ns
            // gives 1 byte, and 86804 ns gives 0, matching wireTime(1) = 86805 ns.
            const size_t crossed = static_cast<size_t>(
                ((elapsed + 1) * 115200LL + 10'000'000'000LL - 1) / 10'000'000'000LL - 1);
            due = std::min(due, crossed);
        }
        if (due > p.sent) {
            // Only the bytes due and not yet written are passed; p.sent marks where to resume.
            const ssize_t n = write(master, p.bytes.data() + p.sent, due - p.sent);
            if (n < 0) {
                // The pty cannot take more now. wantWrite makes run poll for POLLOUT instead of
                // using a deadline.
                if (errno == EAGAIN || errno == EINTR) {
                    wantWrite = true;
                    return std::nullopt;
                }
                out.clear(); // the line is broken; nothing more can go out
                return std::nullopt;
            }
            p.sent += static_cast<size_t>(n);
            // A short write means the pty buffer filled partway.
            if (p.sent < due) {
                wantWrite = true;
                return std::nullopt;
            }
        }
        // When the whole entry has gone, the loop continues because the next entry may already be
        // due.
        if (p.sent == p.bytes.size()) {
            out.pop_front();
            continue;
        }
        // Example: with 3 bytes sent, the next wake is start + wireTime(4) = start + 347222 ns.
        return p.start + wireTime(p.sent + 1); // the next byte's moment
    }
    // The queue is empty or the line is closed, so the output sets no deadline.
    return std::nullopt;
}

// Each pass runs the core's expiry and then pumps the output. It waits for the earlier of the
// output deadline and the core's next expiry, or for input, writability or a stop wake-up. It then
// reads and answers input, all under the mutex except during ppoll().
void VirtualDetector::Impl::run() {
    std::vector<uint8_t> buf(4096);
    std::vector<detail::Reply> replies;
    std::unique_lock lock(mutex);
    while (!stopping && !lineClosed) {
        Clock::time_point now = Clock::now();
        core.expire(now);
        bool wantWrite = false;
        std::optional<Clock::time_point> next = pump(now, wantWrite);
        // pump never closes the line itself. This catches a line already closed.
        if (lineClosed) break;
        if (auto e = core.nextExpiry()) next = next ? std::min(*next, *e) : *e;

        // POLLOUT is requested only after a full pty. A writable pty would otherwise end every
        // ppoll() at once.
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {wake, POLLIN, 0}};
        timespec ts{};
        // Without a deadline the timespec is unused and ppoll() blocks until a descriptor is
        // ready.
        if (next) {
            // A deadline already past becomes a zero timeout, so ppoll() returns at once and the
            // pass repeats.
            const auto left = std::max(Clock::duration::zero(), *next - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        // Releasing the mutex lets stop and the setters run while the thread waits; stop's eventfd
        // write ends the wait.
        lock.unlock();
        const int ready = ppoll(fds, 2, next ? &ts : nullptr, nullptr);
        lock.lock();
        if (ready < 0) {
            // An interrupted wait recomputes the time and deadlines from the start of the loop.
            if (errno == EINTR) continue;
            std::perror("virtual detector: ppoll");
            break;
        }
        if (fds[1].revents & POLLIN) {
            eventfd_t value;
            // Reading resets the eventfd counter, so it stops reporting POLLIN.
            eventfd_read(wake, &value);
        }
        // Checked after the wake-up, so stop ends the loop before more input is handled.
        if (stopping) break;
        if (fds[0].revents & POLLIN) {
            // A read that fills all 4096 bytes may leave more behind, so reading repeats until a
            // short read, EAGAIN or a closed line.
            for (;;) {
                const ssize_t n = read(master, buf.data(), buf.size());
                if (n > 0) {
                    now = Clock::now();
                    core.receive(buf.data(), static_cast<size_t>(n), now, replies);
                    // Replies are queued right after each chunk, timed from when that chunk was
                    // read.
                    enqueue(replies, now);
                    if (lineClosed || static_cast<size_t>(n) < buf.size()) break;
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
                closeLine(); // end of the line (cannot happen while our own slave is open)
                break;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            closeLine(); // would otherwise wake us at once, again and again
        }
    }
}

// Only builds the core from the options' default memory. Nothing is opened until start.
VirtualDetector::VirtualDetector(Options options) : d(std::make_unique<Impl>(options)) {}

// stop returns at once if start never succeeded.
VirtualDetector::~VirtualDetector() {
    stop();
}

// started is not cleared by stop, so a second start after stop returns false as well.
bool VirtualDetector::start() {
    std::lock_guard lock(d->mutex);
    if (d->started) return false;
    // Closes whatever was opened so far and leaves every descriptor at -1. path keeps any name
    // already stored.
    auto fail = [&] {
        if (d->ownSlave >= 0) close(d->ownSlave);
        if (d->master >= 0) close(d->master);
        if (d->wake >= 0) close(d->wake);
        d->ownSlave = d->master = d->wake = -1;
        return false;
    };
    d->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The standard pty sequence: open the master, grant and unlock the slave, then get its name
    // from ptsname_r.
    if (d->master < 0 || grantpt(d->master) != 0 || unlockpt(d->master) != 0) return fail();
    char name[128];
    if (ptsname_r(d->master, name, sizeof name) != 0) return fail();
    d->path = name;
    const int flags = fcntl(d->master, F_GETFL);
    // A non-blocking master lets reads and writes in run return EAGAIN instead of blocking while
    // the mutex is held.
    if (flags < 0 || fcntl(d->master, F_SETFL, flags | O_NONBLOCK) != 0) return fail();
    // Our own slave descriptor keeps the line up while the tool closes and reopens it.
    d->ownSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // Raw mode on the slave keeps the line discipline from echoing or translating the protocol's
    // bytes.
    if (d->ownSlave < 0 || !makeRaw(d->ownSlave)) return fail();
    makeRaw(d->master); // not every system lets the master be set; the slave is what counts
    d->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wake < 0) return fail();
    d->started = true;
    // The thread is started last, once every descriptor it uses is open.
    d->thread = std::thread([this] { d->run(); });
    return true;
}

// stopping is set under the lock, but the join happens outside it because run must take the mutex
// again to see the flag. The line and the eventfd are closed only after the thread has ended.
void VirtualDetector::stop() {
    {
        std::lock_guard lock(d->mutex);
        if (!d->started || d->stopping) return;
        d->stopping = true;
    }
    eventfd_write(d->wake, 1);
    if (d->thread.joinable()) d->thread.join();
    std::lock_guard lock(d->mutex);
    d->closeLine();
    close(d->wake);
    d->wake = -1;
}

std::string VirtualDetector::slavePath() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

// FaultKind::None or times 0 removes the fault for that code; any other fault replaces the
// previous one.
void VirtualDetector::setFault(uint8_t command, Fault fault) {
    std::lock_guard lock(d->mutex);
    if (fault.kind == FaultKind::None || fault.times == 0)
        d->core.faults.erase(command);
    else
        d->core.faults[command] = std::move(fault);
}

void VirtualDetector::clearFaults() {
    std::lock_guard lock(d->mutex);
    d->core.faults.clear();
}

// Affects only replies queued later; replies already queued keep their own flag.
void VirtualDetector::setPaced(bool paced) {
    std::lock_guard lock(d->mutex);
    d->paced = paced;
}

// Returns a copy, so the caller can read it while the thread keeps recording.
std::vector<std::vector<uint8_t>> VirtualDetector::frames() const {
    std::lock_guard lock(d->mutex);
    return d->core.frames;
}

void VirtualDetector::clearFrames() {
    std::lock_guard lock(d->mutex);
    d->core.frames.clear();
}

std::array<uint8_t, 128> VirtualDetector::unitBlock() const {
    std::lock_guard lock(d->mutex);
    return d->core.memory.unit;
}

void VirtualDetector::setUnitBlock(const std::array<uint8_t, 128>& block) {
    std::lock_guard lock(d->mutex);
    d->core.memory.unit = block;
}

std::array<uint8_t, 128> VirtualDetector::gasBlock() const {
    std::lock_guard lock(d->mutex);
    return d->core.memory.gas;
}

void VirtualDetector::setGasBlock(const std::array<uint8_t, 128>& block) {
    std::lock_guard lock(d->mutex);
    d->core.memory.gas = block;
}

std::vector<uint8_t> VirtualDetector::eventLog() const {
    std::lock_guard lock(d->mutex);
    return d->core.memory.eventLog;
}

// Truncates to kEventLogSize and pads with zeros. Example: 100 bytes given leaves 100 bytes, then
// zeros to the full size.
void VirtualDetector::setEventLog(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(d->mutex);
    auto& log = d->core.memory.eventLog;
    log.assign(bytes.begin(),
               bytes.begin() + static_cast<long>(std::min(bytes.size(), detail::kEventLogSize)));
    log.resize(detail::kEventLogSize, 0);
}

std::vector<uint8_t> VirtualDetector::eeprom() const {
    std::lock_guard lock(d->mutex);
    return d->core.memory.eeprom;
}

// Same as the event log, but padded with 0xFF.
void VirtualDetector::setEeprom(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(d->mutex);
    auto& e = d->core.memory.eeprom;
    e.assign(bytes.begin(),
             bytes.begin() + static_cast<long>(std::min(bytes.size(), detail::kEepromSize)));
    e.resize(detail::kEepromSize, 0xFF);
}

// Truncated to kFlashSize but not padded, so the stored size is what was given.
void VirtualDetector::setDataFlash(const std::vector<uint8_t>& bytes, uint32_t sizeReply) {
    std::lock_guard lock(d->mutex);
    d->core.memory.dataFlash.assign(
        bytes.begin(),
        bytes.begin() + static_cast<long>(std::min(bytes.size(), detail::kFlashSize)));
    d->core.memory.dataFlashSizeReply = sizeReply;
}

std::vector<uint8_t> VirtualDetector::dataFlash() const {
    std::lock_guard lock(d->mutex);
    return d->core.memory.dataFlash;
}

Identity VirtualDetector::identity() const {
    std::lock_guard lock(d->mutex);
    return d->core.memory.identity;
}

void VirtualDetector::setIdentity(const Identity& id) {
    std::lock_guard lock(d->mutex);
    d->core.memory.identity = id;
}

// An out-of-range mode stores nothing. gasReadingSet runs only for mode 0.
void VirtualDetector::setReading(uint8_t mode, const Reading& r) {
    std::lock_guard lock(d->mutex);
    if (mode < detail::kSensorModes) d->core.memory.readings[mode] = r;
    if (mode == 0) d->core.gasReadingSet();
}

void VirtualDetector::setCalibrationTimeMs(int ms) {
    std::lock_guard lock(d->mutex);
    d->core.calibrationMs = ms;
}

void VirtualDetector::setCalibrationFails(bool fails) {
    std::lock_guard lock(d->mutex);
    d->core.calibrationFails = fails;
}

// ---- Live readings and calibration for gas reading runs ----

void VirtualDetector::setReadingScript(uint8_t mode, std::vector<ReadingStep> steps) {
    // A stable sort keeps steps with equal times in the order given. The script's clock starts at
    // this call.
    std::lock_guard lock(d->mutex);
    if (mode >= detail::kSensorModes) return;
    std::stable_sort(steps.begin(), steps.end(),
                     [](const ReadingStep& a, const ReadingStep& b) { return a.atMs < b.atMs; });
    d->core.readingScripts[mode] = std::move(steps);
    d->core.scriptStarts[mode] = Clock::now();
}

void VirtualDetector::queueReadings(uint8_t mode, std::vector<Reading> readings) {
    std::lock_guard lock(d->mutex);
    if (mode >= detail::kSensorModes) return;
    // Replaces any readings still queued for the mode.
    d->core.readingQueues[mode].assign(readings.begin(), readings.end());
}

int VirtualDetector::sensorReads(uint8_t mode) const {
    std::lock_guard lock(d->mutex);
    // Out-of-range modes report 0.
    return mode < detail::kSensorModes ? d->core.sensorReads[mode] : 0;
}

void VirtualDetector::setCalibrationStartDelayMs(int ms) {
    std::lock_guard lock(d->mutex);
    d->core.calibrationStartDelayMs = ms;
}

void VirtualDetector::setCalibrationResult(std::optional<uint16_t> zero,
                                           std::optional<uint16_t> span) {
    std::lock_guard lock(d->mutex);
    d->core.zeroAfterCal = zero;
    d->core.spanAfterCal = span;
}

int VirtualDetector::calibrationCommands() const {
    std::lock_guard lock(d->mutex);
    return d->core.calibrationCommands;
}

// ---- end of live readings ----
// ---- Calibration as a calibration sequence follows it.
void VirtualDetector::setSpanReading(std::optional<int16_t> reading) {
    std::lock_guard lock(d->mutex);
    d->core.spanReading = reading;
}

void VirtualDetector::setSpanHoldMs(int ms) {
    std::lock_guard lock(d->mutex);
    d->core.spanHoldMs = ms;
}

// ---- end of the calibration sequence block

std::vector<uint8_t> VirtualDetector::firmwareImage() const {
    std::lock_guard lock(d->mutex);
    return d->core.firmware;
}

bool VirtualDetector::firmwareExecuted() const {
    std::lock_guard lock(d->mutex);
    return d->core.firmwareExecuted;
}

// ---- firmware reception

void VirtualDetector::setFirmwareBlockFault(int block, Fault fault) {
    std::lock_guard lock(d->mutex);
    // A cleared fault is stored as block -1 with a default Fault.
    const bool clear = block < 0 || fault.kind == FaultKind::None || fault.times == 0;
    d->core.firmwareFaultBlock = clear ? -1 : block;
    d->core.firmwareFault = clear ? Fault{} : std::move(fault);
}

void VirtualDetector::setWrongStoreFault(std::optional<WrongStoreFault> fault) {
    std::lock_guard lock(d->mutex);
    d->core.wrongStore = fault;
}

void VirtualDetector::setKeepFirmwareFault(bool keep) {
    std::lock_guard lock(d->mutex);
    d->core.keepFirmware = keep;
}

void VirtualDetector::setPowerDownMs(int ms) {
    std::lock_guard lock(d->mutex);
    d->core.powerDownMs = ms;
}

void VirtualDetector::setOptionBytes(uint8_t code, const std::array<uint8_t, 8>& bytes) {
    std::lock_guard lock(d->mutex);
    // Maps A..C to indexes 0..2 by subtracting kOptionQueryA.
    if (code >= kOptionQueryA && code <= kOptionQueryC)
        d->core.optionBytes[code - kOptionQueryA] = bytes;
}

uint32_t VirtualDetector::deviceTime() const {
    std::lock_guard lock(d->mutex);
    return d->core.clock;
}

// ---- Simulation, gas applied to the sensor, peak and self test

std::vector<SimulationFrame> VirtualDetector::simulationFrames() const {
    std::lock_guard lock(d->mutex);
    return d->core.simulationFrames;
}

bool VirtualDetector::simulationOn() const {
    std::lock_guard lock(d->mutex);
    return d->core.simulationOn;
}

void VirtualDetector::setSimulationDropFault(int afterFrames) {
    std::lock_guard lock(d->mutex);
    d->core.simulationDropAfter = afterFrames;
}

// Example: gas at 50, delayMs 1000, riseMs 2000, tenths 300 gives points (now, 50), (now+1 s, 50)
// and (now+3 s, 300). Negative times count as 0.
void VirtualDetector::applyGas(int16_t tenths, int riseMs, int delayMs) {
    std::lock_guard lock(d->mutex);
    const Clock::time_point now = Clock::now();
    const int16_t from = d->core.gasLevel(now);
    const Clock::time_point start = now + std::chrono::milliseconds(std::max(0, delayMs));
    std::vector<detail::DetectorCore::GasPoint> points;
    // Without gas present the first point is left out, since the level is 0 until start anyway.
    if (from != 0) points.push_back({now, from}); // gas already there stays until the rise
    points.push_back({start, from});
    points.push_back({start + std::chrono::milliseconds(std::max(0, riseMs)), tenths});
    d->core.setGasProfile(std::move(points), now);
}

// A two-point profile from the current level down to 0.
void VirtualDetector::removeGas(int fallMs) {
    std::lock_guard lock(d->mutex);
    const Clock::time_point now = Clock::now();
    const int16_t from = d->core.gasLevel(now);
    d->core.setGasProfile({{now, from}, {now + std::chrono::milliseconds(std::max(0, fallMs)), 0}},
                          now);
}

// Unlike applyGas, this starts from 0 whatever the level now. Example: delay 0, rise 1000, hold
// 2000, fall 500 reaches tenths at 1 s, holds to 3 s and reaches 0 at 3.5 s.
void VirtualDetector::bumpGas(int16_t tenths, int delayMs, int riseMs, int holdMs, int fallMs) {
    std::lock_guard lock(d->mutex);
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = now + std::chrono::milliseconds(std::max(0, delayMs));
    const Clock::time_point top = start + std::chrono::milliseconds(std::max(0, riseMs));
    const Clock::time_point fall = top + std::chrono::milliseconds(std::max(0, holdMs));
    d->core.setGasProfile({{start, 0},
                           {top, tenths},
                           {fall, tenths},
                           {fall + std::chrono::milliseconds(std::max(0, fallMs)), 0}},
                          now);
}

int16_t VirtualDetector::peakReading() const {
    std::lock_guard lock(d->mutex);
    // Evaluated at the current time.
    return d->core.peak(Clock::now());
}

void VirtualDetector::setSelfTestTimer(uint32_t value) {
    std::lock_guard lock(d->mutex);
    d->core.selfTestTimer = value;
}

void VirtualDetector::setSelfTestFailures(uint8_t count) {
    std::lock_guard lock(d->mutex);
    d->core.selfTestFailures = count;
}

// ---- detectors taken away and placed

void VirtualDetector::takeAway() {
    std::lock_guard lock(d->mutex);
    d->core.absent = true;
    // lineFreeAt is reset too, so a later detector's paced replies do not wait behind lost ones.
    d->out.clear(); // a reply still on its way is cut off with the detector
    d->lineFreeAt = {};
}

void VirtualDetector::place(const Options& options) {
    std::lock_guard lock(d->mutex);
    // The whole core is replaced, which resets memory, faults, frames and readings. paced belongs
    // to Impl and is kept.
    d->core = detail::DetectorCore(detail::defaultMemory(options));
    d->out.clear();
    d->lineFreeAt = {};
}

bool VirtualDetector::present() const {
    std::lock_guard lock(d->mutex);
    return !d->core.absent;
}

// ---- end of detectors taken away and placed

bool VirtualDetector::loadMemory(const std::string& path, std::string* error) {
    std::lock_guard lock(d->mutex);
    // The file is read into the live memory while the mutex is held.
    return detail::loadMemoryFile(path, d->core.memory, error);
}

bool VirtualDetector::saveMemory(const std::string& path) const {
    // The memory is copied under the lock, and the file is written without it, so the serving
    // thread is not held up by file I/O.
    detail::Memory copy;
    {
        std::lock_guard lock(d->mutex);
        copy = d->core.memory;
    }
    return detail::saveMemoryFile(path, copy);
}

} // namespace sim
