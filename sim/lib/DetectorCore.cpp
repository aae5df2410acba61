// The virtual detector's protocol engine: framing, the answer to every request, the faults,
// the calibration and firmware reception, and the default memory of a new detector.

#include "DetectorCore.h"

#include "GlobalUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim::detail {

namespace {

// A partial frame is given up when no byte follows for this long; the host never pauses
// inside a frame, so this only clears the remains of a broken exchange.
constexpr auto kFrameGap = std::chrono::milliseconds(50);
// How long the data step of kClockSet, kStartTextSet or kSimulationSet is awaited after the
// command.
constexpr auto kRawStepWait = std::chrono::milliseconds(200);

// Stores v high byte first, the order the unit block, gas block and event records keep their
// numbers in; 0x1234 becomes 12 34.
void putBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// Big-endian 32-bit store: byte 0 takes bits 24 to 31 and byte 3 the lowest eight.
void putBE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Reads two big-endian bytes as a signed value; callers that need 0 to 65535 mask with 0xFFFF or
// cast to uint16_t.
int16_t getBE16(const uint8_t* p) {
    return static_cast<int16_t>((p[0] << 8) | p[1]);
}
// Appends low byte first, the order of reply fields and data-flash records.
void putLE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Event log pages hold 10 records of 12 bytes in their 128 bytes, so index 10 starts page 1 at
// offset 128 and index 2 sits at offset 24. The log must already be long enough for that record.
// Layout: start and duration big-endian 32-bit, reading big-endian 16-bit, then the alarm and
// option bytes.
void putEvent(std::vector<uint8_t>& log, size_t index, uint32_t start, uint32_t duration,
              int16_t reading, uint8_t alarm, uint8_t option) {
    uint8_t* p = log.data() + (index / 10) * 128 + (index % 10) * 12;
    putBE32(p, start);
    putBE32(p + 4, duration);
    putBE16(p + 8, static_cast<uint16_t>(reading));
    p[10] = alarm;
    p[11] = option;
}

} // namespace

// A short reply is the code followed by the checksum of that one byte.
std::vector<uint8_t> ack() {
    return {kAcknowledge, FrameChecksum(&kAcknowledge, 1)};
}
std::vector<uint8_t> refuse() {
    return {kRefusal, FrameChecksum(&kRefusal, 1)};
}

// Appends the checksum of every byte so far, so it must come after the last field.
void seal(std::vector<uint8_t>& bytes) {
    bytes.push_back(FrameChecksum(bytes.data(), static_cast<int>(bytes.size())));
}

// Table-driven CRC with polynomial 0x1021, most significant bit first and starting at zero. The
// table is built once, on the first call. executeFirmware uses it to check a received image.
uint16_t crc16Xmodem(const uint8_t* data, size_t n) {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = static_cast<uint16_t>(table[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

// Starts from the library's default configuration and puts the identity's serial, versions and
// sensor type into it. It encodes the unit and gas blocks into their 128-byte stored form and
// writes four events, an EEPROM pattern, 300 data-flash records and the fixed readings. Every time
// is the identity's life counter plus an offset.
Memory defaultMemory(const Options& options) {
    Memory m;
    m.identity = options.identity;
    const uint32_t life = m.identity.life;

    RSGDCFG cfg;
    DefaultSGDCFG(cfg);
    // The field is cleared first so that a short serial leaves zeros after it; a long one is cut
    // to the field's size.
    std::memset(cfg.mUnit.mSerialAscii, 0, sizeof cfg.mUnit.mSerialAscii);
    std::memcpy(cfg.mUnit.mSerialAscii, m.identity.serial.data(),
                std::min(m.identity.serial.size(), sizeof cfg.mUnit.mSerialAscii));
    cfg.mUnit.mHwVersion = m.identity.hw;
    cfg.mUnit.mFwVersion = m.identity.sw;
    // The life counter counts down, so life + 3600 lies an hour before the identity's moment.
    cfg.mUnit.mTestTime = life + 3600;
    cfg.mUnit.mTestCount = 12;
    cfg.mUnit.mTotalTestCount = 40;
    cfg.mUnit.mAlarmCount = 4;
    cfg.mUnit.mTotalAlarmCount = 9;
    // The durations of the four events written below: 750 + 95 + 1210 + 30 = 2085 seconds.
    // mAlarmCount 4 and mNextEventLog 4 match those four events.
    cfg.mUnit.mAlarmTime = 750 + 95 + 1210 + 30;
    cfg.mUnit.mTotalAlarmTime = 5400;
    cfg.mUnit.mNextEventLog = 4;
    cfg.mGas.mSensorType = options.sensorType;
    // 180 days in seconds, 15,552,000. The last calibration lies 20 days back and the last bump 2
    // days back.
    cfg.mGas.mCalInterval = 180u * 86400u;
    cfg.mGas.mBumpInterval = 30;
    cfg.mGas.mLastCal = life + 20u * 86400u;
    cfg.mGas.mLastBump = life + 2u * 86400u;
    cfg.mGas.mLastTestPassTime = life + 3600;
    cfg.mGas.mLastTestPassAdc = 5470;

    // One buffer serves both encodes; only its first 128 bytes are copied each time.
    RCommBuf buf{};
    EncodeUnitCFG(cfg.mUnit, buf);
    std::memcpy(m.unit.data(), buf.mBuf, 128);
    EncodeGasCFG(cfg.mGas, buf);
    std::memcpy(m.gas.data(), buf.mBuf, 128);

    // Four alarm events, the last one in the second page; the life counter counts down,
    // so larger start values are older.
    putEvent(m.eventLog, 0, life + 950000, 750, 152, 0x08, 0);
    putEvent(m.eventLog, 1, life + 500000, 95, 105, 0x04, 1);
    // 32767 is the reading value that currentReading and foldPeak keep out of the peak and that
    // adcFor maps to 4095.
    putEvent(m.eventLog, 2, life + 123456, 1210, 0x7FFF, 0x0C, 0);
    // Index 10 is the first record of the second page, so a reader must go past page 0 to find it.
    putEvent(m.eventLog, 10, life + 10000, 30, 118, 0x04, 0);

    m.eeprom[2] = m.identity.pid;
    m.eeprom[3] = m.identity.sw;
    // Bytes 4 to 1023 follow i * 7 modulo 256, so byte 4 is 28 and byte 40 is 24. The EEPROM must
    // hold at least 1024 bytes.
    for (size_t i = 4; i < 1024; ++i)
        m.eeprom[i] = static_cast<uint8_t>(i * 7);

    // 300 samples a minute apart: zero gas with one bump to 20.0, temperature drifting
    // around 23 degrees, battery slowly falling from 3.80 V. The stamps are life counter
    // values, counting down to a minute before the identity's counter.
    for (uint32_t i = 0; i < 300; ++i) {
        // Samples 120 to 125 form the bump: six minutes at 200, that is 20.0 with one decimal.
        const bool bump = i >= 120 && i < 126;
        const int16_t reading = bump ? 200 : 0;
        // i % 5 adds 0 to 4 counts of jitter to the converter value.
        const uint16_t adc = static_cast<uint16_t>((bump ? 3100 : 819) + (i % 5));
        // The first sample is stamped life + 18000 and the last life + 60, so the stamps fall as
        // the records go on.
        const uint32_t stamp = life + 60 * (300 - i);
        // Each record has 11 bytes. The first 32-bit word keeps the stamp in its low 28 bits and
        // the converter value's top four bits in bits 28 to 31. The value's low byte follows. For
        // adc 3100 (0xC1C), 0xC goes into the top nibble and 0x1C into the next byte. The stamp
        // must stay below 2^28.
        const uint32_t word = (stamp & 0x0FFFFFFF) | (uint32_t(adc >> 8) << 28);
        putLE32(m.dataFlash, word);
        m.dataFlash.push_back(static_cast<uint8_t>(adc));
        putLE16(m.dataFlash, static_cast<uint16_t>(reading));
        m.dataFlash.push_back(0x01); // one decimal
        m.dataFlash.push_back(bump ? 0x08 : 0x00);
        // Cycles 22, 23, 24, moving one step every 50 samples.
        m.dataFlash.push_back(static_cast<uint8_t>(22 + (i / 50) % 3));
        // Falls by one every 30 samples, from 180 at the first sample to 171 at sample 299.
        m.dataFlash.push_back(static_cast<uint8_t>(180 - i / 30));
    }

    // Fixed readings for modes 0, 1 and 2, which are gas, temperature and battery.
    m.readings[0] = Reading{0, 819, 0x01, 0};
    m.readings[1] = Reading{230, 1420, 0x01, 0};
    m.readings[2] = Reading{370, 2960, 0x02, 0};
    return m;
}

// Each option query's 8-byte answer begins with its position plus one, so query A answers 1, B
// answers 2 and C answers 3, and the answers can be told apart.
DetectorCore::DetectorCore(Memory mem) : memory(std::move(mem)) {
    for (size_t i = 0; i < optionBytes.size(); ++i)
        optionBytes[i][0] = static_cast<uint8_t>(i + 1);
}

// A raw step is its data bytes plus a checksum, with no code. A write frame is code, page, the
// announced bytes and a checksum, so 128 announced bytes make 131. Without an announcement it is
// taken as 3 bytes, and completeFrame then finds it unsound. buffer_ must not be empty here.
size_t DetectorCore::expectedLength() const {
    if (rawExpected_ > 0) return rawExpected_ + 1;
    switch (buffer_[0]) {
    case kHandshake:
        return 2; // the handshake has no parameter byte
    case kWriteFrame:
        return announced_ >= 0 ? static_cast<size_t>(announced_) + 3 : 3;
    default:
        return 3;
    }
}

// Bytes may hold part of a frame or several frames. Each completed frame is handled in order, and
// its Reply is appended to out.
void DetectorCore::receive(const uint8_t* data, size_t n, Clock::time_point now,
                           std::vector<Reply>& out) {
    if (n == 0) return;
    // Clearing stale state first means a byte arriving after a long gap starts a new frame.
    expire(now);
    if (absent || poweredDown(now)) {
        buffer_.clear();
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // The time of a frame's first byte is passed on in its Reply.
        if (buffer_.empty()) frameStart_ = now;
        buffer_.push_back(data[i]);
        lastByte_ = now;
        // The length is checked again after every byte, because the first byte and the raw-step
        // state decide it.
        if (buffer_.size() >= expectedLength()) {
            // After a damaged frame the rest of what came with it is dropped too; after a
            // power-down command nothing more is heard.
            if (!completeFrame(now, out) || poweredDown(now)) {
                buffer_.clear();
                return;
            }
        }
    }
}

// A partial frame is dropped after kFrameGap without bytes. An awaited raw step is given up only
// once its deadline has passed and none of its bytes are buffered.
void DetectorCore::expire(Clock::time_point now) {
    if (!buffer_.empty() && now - lastByte_ >= kFrameGap) buffer_.clear();
    if (rawExpected_ > 0 && buffer_.empty() && now >= rawDeadline_) rawExpected_ = 0;
}

// Tells the caller when expire would next change something. The two cases need opposite buffer
// states, so at most one applies.
std::optional<Clock::time_point> DetectorCore::nextExpiry() const {
    std::optional<Clock::time_point> next;
    if (!buffer_.empty()) next = lastByte_ + kFrameGap;
    if (rawExpected_ > 0 && buffer_.empty()) next = rawDeadline_;
    return next;
}

// Handles one frame and returns whether it was sound; false makes receive drop the rest of the
// bytes.
bool DetectorCore::completeFrame(Clock::time_point now, std::vector<Reply>& out) {
    // Exactly one frame is taken; any bytes beyond it stay buffered for the next.
    std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + expectedLength());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(frame.size()));
    // frames records every frame, damaged ones too, in the order they arrived.
    frames.push_back(frame);

    // The raw step is used up whatever the frame turns out to be, so a damaged data step is not
    // awaited again.
    const bool raw = rawExpected_ > 0;
    rawExpected_ = 0;
    // A frame is sound when its last byte matches the checksum of the others. A write frame also
    // needs a preceding announcement.
    const bool sound =
        frame.back() == FrameChecksum(frame.data(), static_cast<int>(frame.size()) - 1) &&
        (raw || frame[0] != kWriteFrame || announced_ >= 0);

    Reply reply;
    reply.frameStart = frameStart_;
    reply.frameLength = frame.size();

    Fault fault;
    // Faults are keyed by the frame's first byte. A positive count is decremented and the entry is
    // removed at zero. A count of 0 disables it. A negative count applies to every matching frame.
    if (auto it = faults.find(frame[0]); it != faults.end()) {
        fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
        if (fault.times == 0) fault.kind = FaultKind::None;
    }
    // The firmware page fault is considered only when no code fault applies and the frame is
    // sound.
    if (fault.kind == FaultKind::None && sound) takeFirmwareFault(frame, fault);
    // The link dropped during a simulation: the frame that many frames after it went on.
    if (fault.kind == FaultKind::None && simulationOn && simulationDropAfter >= 0) {
        // With simulationDropAfter 2, the two frames after the On step pass and the third is
        // dropped. Every frame after that is dropped too while the simulation stays on, because
        // the counter no longer moves.
        if (framesSinceSimulationOn_ >= simulationDropAfter)
            fault.kind = FaultKind::Disconnect;
        else
            ++framesSinceSimulationOn_;
    }
    // These faults stand for a detector that did not take the frame in; the others
    // distort the answer of a frame it did act on.
    const bool acted = fault.kind != FaultKind::Silence && fault.kind != FaultKind::Refuse &&
                       fault.kind != FaultKind::Reply && fault.kind != FaultKind::Disconnect;

    std::vector<uint8_t> answer;
    // A frame that was not taken in changes no state and gets no answer of its own.
    if (!acted) {
        answer.clear();
    } else if (!sound) {
        // A damaged frame is refused; whatever else is buffered is the rest of the same
        // damaged transmission, so it goes too.
        answer = refuse();
        // A damaged frame also cancels a pending announcement, so the next write frame must be
        // announced again.
        announced_ = -1;
    } else if (raw) {
        answer = actRaw(frame);
    } else {
        answer = act(frame, now);
        // The data step is awaited only after an acknowledged command. Its deadline adds any fault
        // delay, so a delayed acknowledgement does not use up the wait: a 300 ms delay gives now +
        // 500 ms.
        if (answer == ack() &&
            (frame[0] == kClockSet || frame[0] == kStartTextSet || frame[0] == kSimulationSet)) {
            rawExpected_ = frame[0] == kClockSet       ? kClockSetBytes
                           : frame[0] == kStartTextSet ? kStartTextSetBytes
                                                       : kSimulationSetBytes;
            rawFor_ = frame[0];
            rawDeadline_ = now + std::chrono::milliseconds(fault.delayMs) + kRawStepWait;
        }
    }

    switch (fault.kind) {
    case FaultKind::None:
        break;
    case FaultKind::Silence:
        // No Reply is pushed at all. Returning sound still lets a damaged, silenced frame clear
        // the buffer.
        return sound;
    case FaultKind::Refuse:
        answer = refuse();
        break;
    case FaultKind::Reply:
        answer = fault.reply;
        break;
    case FaultKind::Disconnect:
        reply.disconnect = true;
        break;
    case FaultKind::WrongCode:
        if (!answer.empty()) {
            // The checksum is removed and recomputed after bit 6 of the code flips, so only the
            // code is wrong.
            answer.pop_back();
            answer[0] ^= 0x40; // never turns an answer into EA, EB, 00 or E2
            seal(answer);
        }
        break;
    case FaultKind::BadChecksum:
        // Inverting every bit guarantees the checksum no longer matches.
        if (!answer.empty()) answer.back() ^= 0xFF;
        break;
    case FaultKind::Short:
        // Drops the checksum byte.
        if (!answer.empty()) answer.pop_back();
        break;
    case FaultKind::Extra:
        // The extra bytes go after the checksum: one zero, or the fault's own bytes.
        if (fault.reply.empty())
            answer.push_back(0x00);
        else
            answer.insert(answer.end(), fault.reply.begin(), fault.reply.end());
        break;
    case FaultKind::Delay:
        // A negative delay counts as zero.
        reply.delayMs = std::max(0, fault.delayMs);
        break;
    }
    reply.bytes = std::move(answer);
    out.push_back(std::move(reply));
    return sound;
}

// Handles the data step of a command that was acknowledged earlier; rawFor_ tells which command.
// The step is always acknowledged.
std::vector<uint8_t> DetectorCore::actRaw(const std::vector<uint8_t>& f) {
    switch (rawFor_) {
    case kClockSet:
        // The four bytes are little-endian.
        clock = uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
        break;
    case kStartTextSet: {
        // The 16 bytes go into the unit block at the offset of mLogo, so a later unit block read
        // shows them.
        const size_t at = offsetof(RSGDUnitCFG, mLogo);
        std::copy(f.begin(), f.begin() + 16, memory.unit.begin() + static_cast<long>(at));
        // The write verification fault covers the start-up text too: it is unit block bytes.
        if (wrongStore && wrongStore->times != 0 && !wrongStore->gasBlock &&
            wrongStore->offset >= at && wrongStore->offset < at + 16 && wrongStore->mask != 0) {
            memory.unit[wrongStore->offset] ^= wrongStore->mask;
            if (wrongStore->times > 0) --wrongStore->times;
        }
        break;
    }
    case kSimulationSet: {
        // The value is little-endian in bytes 1 and 2: 04 C8 00 sets a bump of 200, that is 20.0.
        const uint16_t value = static_cast<uint16_t>(f[1] | (f[2] << 8));
        simulationFrames.push_back({f[0], value});
        switch (f[0]) {
        case kSimulationOn:
            // The drop counter restarts only when the simulation turns on from off; a repeated On
            // step keeps the count.
            if (!simulationOn) framesSinceSimulationOn_ = 0;
            simulationOn = true;
            break;
        case kSimulationGasStop:
            // Gas Stop holds the simulated gas at 0 rather than clearing it, so the gas reading
            // stays overridden.
            simGas_ = 0;
            break;
        case kSimulationOff:
            simulationOn = false;
            simGas_.reset();
            simAdc_.reset();
            break;
        case kSimulationBump: // with a gas value in tenths
            simGas_ = static_cast<int16_t>(value);
            if (*simGas_ != 32767) peak_ = std::max(peak_, *simGas_);
            break;
        case kSimulationConverter:
            simAdc_ = value;
            break;
        default: // anything else changes nothing here
            break;
        }
        break;
    }
    default:
        break;
    }
    return ack();
}

// Handles a sound frame that is not a raw step. A calibration whose time has run out is finished
// first, so its result is in place for this frame.
std::vector<uint8_t> DetectorCore::act(const std::vector<uint8_t>& f, Clock::time_point now) {
    const uint8_t code = f[0];
    const uint8_t param = f[1];
    updateCalibration(now);

    // Modes 0 to 14. The reply is code, reading and converter value as little-endian 16-bit
    // values, status, alarm and checksum, 8 bytes in all.
    if (code >= kSensorRead && code <= kSensorReadLast) {
        const Reading r = currentReading(code - kSensorRead, now);
        ++sensorReads[code - kSensorRead];
        std::vector<uint8_t> out{code};
        putLE16(out, static_cast<uint16_t>(r.reading));
        putLE16(out, r.adc);
        out.push_back(r.status);
        out.push_back(r.alarm);
        seal(out);
        return out;
    }
    if (code >= kZeroCalibration && code <= kBumpTestPassed) return gasCommand(code, now);

    switch (code) {
    case kHandshake:
    case kUnitSettingsStore:
    case kResetMode20: // resets without a visible effect here
    case kResetMode27:
    case kResetMode28:
    case kResetMode29:
    case kSwitchOn:
    case kFlashLogCommand:
        return ack();
    case kSessionEnd: // the detector forgets its selection
        select_ = Select::None;
        announced_ = -1;
        firmwareStarted_ = false;
        return ack();
    case kPowerDown: // silent from now on for a while
        // A negative powerDownMs counts as zero; receive ignores bytes until this time.
        poweredDownUntil_ = now + std::chrono::milliseconds(std::max(0, powerDownMs));
        select_ = Select::None;
        announced_ = -1;
        firmwareStarted_ = false;
        calRunning_ = false;
        return ack();
    case kIdentityRequest: {
        const Identity& id = memory.identity;
        // Code, pid, hardware, software, sensor, life counter as little-endian 32-bit, a 10-byte
        // serial padded with zeros, and checksum: 20 bytes.
        std::vector<uint8_t> out{kIdentityRequest, id.pid, id.hw, id.sw, id.sensor};
        putLE32(out, id.life);
        for (size_t i = 0; i < 10; ++i)
            out.push_back(i < id.serial.size() ? static_cast<uint8_t>(id.serial[i]) : 0);
        seal(out);
        return out;
    }
    case kUnitBlockSelect:
        select_ = Select::Unit;
        return ack();
    case kGasBlockSelect:
        select_ = Select::Gas;
        return ack();
    case kEventLogSelect:
        select_ = Select::EventLog;
        return ack();
    case kEventLog2Select:
        select_ = Select::EventLog2;
        return ack();
    case kEepromSelect:
        select_ = Select::Eeprom;
        return ack();
    case kFlashBlockSelect:
        // A block beyond the flash is refused, and the earlier selection stays.
        if (param >= kFlashBlocks) return refuse();
        select_ = Select::DataFlash;
        flashBlock_ = param;
        return ack();
    case kFlashSizeQuery: {
        std::vector<uint8_t> out{kFlashSizeQuery};
        // Reports dataFlashSizeReply, not the length of dataFlash, so the two may differ.
        putLE32(out, memory.dataFlashSizeReply);
        seal(out);
        return out;
    }
    case kPageRead:
        return pageReply(param);
    case kWriteAnnounce:
        // Only the length is stored here; it sets the expected length of the next write frame.
        announced_ = param;
        return ack();
    case kWriteFrame:
        return writeData(f);
    case kClockSet:
    case kStartTextSet:
    case kSimulationSet:
        return ack(); // the raw data step follows
    case kLogsReset:
        resetLogs();
        return ack();
    case kOptionQueryA:
    case kOptionQueryB:
    case kOptionQueryC: {
        std::vector<uint8_t> out{code};
        // Indexed by the code minus 0x17: A is 0, B is 1 and C is 2.
        const auto& bytes = optionBytes[code - kOptionQueryA];
        out.insert(out.end(), bytes.begin(), bytes.end());
        seal(out);
        return out;
    }
    case kSensorInformation:
        return sensorInformation(now);
    case kFirmwareStart:
        select_ = Select::Firmware;
        firmwareStarted_ = true;
        firmwareExecuted = false;
        // The image starts erased at 0xFF, and each page's arrival is tracked separately.
        firmware.assign(kFirmwareSize, 0xFF);
        firmwarePages_.assign(kFirmwareSize / kFirmwarePage, false);
        firmwareNext_ = 0;
        return ack();
    case kFirmwareExecute:
        return executeFirmware();
    default:
        return refuse();
    }
}

// The reply is 0x81, the page, the page's bytes and a checksum. A page past the end of a fixed
// memory is refused: with 1024 EEPROM bytes, page 8 needs 1152 and fails.
std::vector<uint8_t> DetectorCore::pageReply(uint8_t page) const {
    std::vector<uint8_t> out{kPageReply, page};
    auto fixed = [&](const uint8_t* data, size_t size) {
        if ((page + 1u) * 128u > size) return false;
        out.insert(out.end(), data + page * 128, data + (page + 1) * 128);
        return true;
    };
    bool ok = false;
    switch (select_) {
    case Select::Unit:
        ok = fixed(memory.unit.data(), memory.unit.size());
        break;
    case Select::Gas:
        ok = fixed(memory.gas.data(), memory.gas.size());
        break;
    case Select::EventLog:
        ok = fixed(memory.eventLog.data(), memory.eventLog.size());
        break;
    case Select::EventLog2:
        ok = fixed(eventLog2_.data(), eventLog2_.size());
        break;
    case Select::Eeprom:
        ok = fixed(memory.eeprom.data(), memory.eeprom.size());
        break;
    case Select::DataFlash: {
        // A data-flash page is addressed by block and page together. Bytes beyond the stored log
        // read as 0xFF, which is erased flash.
        const size_t index = size_t(flashBlock_) * kFlashPagesPerBlock + page;
        ok = index < kFlashSize / kFlashPageSize;
        for (size_t i = 0; ok && i < kFlashPageSize; ++i) {
            const size_t at = index * kFlashPageSize + i;
            out.push_back(at < memory.dataFlash.size() ? memory.dataFlash[at] : 0xFF);
        }
        break;
    }
    // With nothing selected, or with firmware selected, page reads are refused.
    case Select::None:
    case Select::Firmware:
        break;
    }
    if (!ok) return refuse();
    seal(out);
    return out;
}

// The announcement is used up at once, refused or not, so each write frame needs its own
// announcement.
std::vector<uint8_t> DetectorCore::writeData(const std::vector<uint8_t>& f) {
    const size_t n = static_cast<size_t>(announced_);
    announced_ = -1;
    const uint8_t* data = f.data() + 2;
    switch (select_) {
    case Select::Unit:
    case Select::Gas: {
        // A write of more than 128 bytes is refused. A shorter write replaces only the block's
        // first n bytes.
        if (n > 128) return refuse();
        auto& block = select_ == Select::Unit ? memory.unit : memory.gas;
        std::copy(data, data + n, block.begin());
        // The write verification fault: acknowledged, but one byte kept otherwise.
        if (wrongStore && wrongStore->times != 0 &&
            wrongStore->gasBlock == (select_ == Select::Gas) && wrongStore->offset < n &&
            wrongStore->mask != 0) {
            // The bytes are acknowledged, but one stored byte is flipped, so reading the block
            // back shows a difference.
            block[wrongStore->offset] ^= wrongStore->mask;
            if (wrongStore->times > 0) --wrongStore->times;
        }
        return ack();
    }
    case Select::Firmware: {
        // Each firmware frame carries exactly one page, with the page index in the parameter byte.
        if (n != kFirmwarePage) return refuse();
        const size_t page = f[1];
        if (!firmwareBlockInOrder(page)) return refuse();
        std::copy(data, data + n, firmware.begin() + static_cast<long>(page * kFirmwarePage));
        firmwarePages_[page] = true;
        return ack();
    }
    default:
        return refuse();
    }
}

// Accepted only after kFirmwareStart. Every page must have arrived in order, byte 2 must be 1, and
// the CRC of everything after the first page must equal the big-endian value in bytes 12 and 13. A
// refusal leaves the reception open, so execute can be sent again.
std::vector<uint8_t> DetectorCore::executeFirmware() {
    if (!firmwareStarted_) return refuse();
    if (keepFirmware) {
        // Acknowledged, but the old firmware goes on running.
        firmwareStarted_ = false;
        select_ = Select::None;
        return ack();
    }
    const bool complete =
        std::all_of(firmwarePages_.begin(), firmwarePages_.end(), [](bool b) { return b; });
    const uint16_t stored = static_cast<uint16_t>((firmware[12] << 8) | firmware[13]);
    if (!complete || firmwareNext_ != kFirmwareSize / kFirmwarePage || firmware[2] != 1 ||
        crc16Xmodem(firmware.data() + kFirmwarePage, kFirmwareSize - kFirmwarePage) != stored)
        return refuse();
    // The new firmware runs: the detector reports its version from now on.
    firmwareExecuted = true;
    firmwareStarted_ = false;
    select_ = Select::None;
    // Byte 3 of the image becomes the version reported in the identity and the unit block.
    memory.identity.sw = firmware[3];
    memory.unit[offsetof(RSGDUnitCFG, mFwVersion)] = firmware[3];
    return ack();
}

// ---- firmware reception

bool DetectorCore::takeFirmwareFault(const std::vector<uint8_t>& frame, Fault& fault) {
    // Applies firmwareFault to write frames for page firmwareFaultBlock while firmware is
    // selected; -1 disarms it. A positive count disarms it after that many frames; any other count
    // leaves it armed.
    if (firmwareFaultBlock < 0 || select_ != Select::Firmware || frame.size() < 2 ||
        frame[0] != kWriteFrame || frame[1] != firmwareFaultBlock)
        return false;
    fault = firmwareFault;
    if (firmwareFault.times > 0 && --firmwareFault.times == 0) firmwareFaultBlock = -1;
    return true;
}

// Accepts the expected page and moves on, or a repeat of the page just taken without moving. With
// firmwareNext_ 3, page 3 is taken and the next becomes 4. A second page 3 is still accepted, but
// page 5 is refused.
bool DetectorCore::firmwareBlockInOrder(size_t block) {
    if (block == firmwareNext_) {
        ++firmwareNext_;
        return true;
    }
    return block + 1 == firmwareNext_;
}

std::vector<uint8_t> DetectorCore::gasCommand(uint8_t code, Clock::time_point now) {
    // Calibration and bump commands work only with the gas block selected.
    if (select_ != Select::Gas) return refuse();
    switch (code) {
    case kZeroCalibration:
    case kSpanCalibration:
    case kFullCalibration:
        // Only one calibration runs at a time; the result is stored later, in updateCalibration.
        if (calRunning_) return refuse();
        calRunning_ = true;
        calStarted_ = now;
        ++calibrationCommands;
        calCode_ = code;
        calFailed_ = false;
        // A negative calibrationMs ends the calibration at the next check.
        calEnd_ = now + std::chrono::milliseconds(std::max(0, calibrationMs));
        return ack();
    case kCalibrationAbort:
        ++calibrationCommands;
        calRunning_ = false;
        // An abort also ends any span hold at once.
        spanUntil_ = now;
        return ack();
    case kPeakClear: // the peak starts again from the readings after now
        peak_ = 0;
        peakFrom_ = now;
        return ack();
    case kBumpTestFailed: // a bump test was done, and failed
        bumpFailed_ = true;
        // The bump time is stamped with the identity's life counter, big-endian.
        putBE32(memory.gas.data() + offsetof(RSGDGasCFG, mLastBump), memory.identity.life);
        return ack();
    case kBumpTestPassed: // a bump test was done and passed: no longer failed, nor due
        bumpFailed_ = false;
        bumpDueCleared_ = true;
        putBE32(memory.gas.data() + offsetof(RSGDGasCFG, mLastBump), memory.identity.life);
        return ack();
    default:
        return refuse();
    }
}

// Finishes a calibration once its time is up. It is called from act and currentReading, so the
// result appears with the first frame after calEnd_.
void DetectorCore::updateCalibration(Clock::time_point now) {
    if (!calRunning_ || now < calEnd_) return;
    calRunning_ = false;
    // A failed calibration stores nothing. calFailed_ sets status bit 0x08 and keeps the span gas
    // from showing.
    if (calibrationFails) {
        calFailed_ = true;
        return;
    }
    putBE32(memory.gas.data() + offsetof(RSGDGasCFG, mLastCal), memory.identity.life);
    storeCalibrationResult();
    // The span gas stays on the sensor for a while after a span or full calibration.
    if (calCode_ != kZeroCalibration)
        spanUntil_ =
            calEnd_ + std::chrono::milliseconds(spanHoldMs >= 0 ? spanHoldMs : calibrationMs);
}

// Builds the reading in layers: the fixed reading, then the lively model, then queued or scripted
// readings. For gas it adds applied gas, simulated values, span gas and the status flags.
Reading DetectorCore::currentReading(uint8_t mode, Clock::time_point now) {
    updateCalibration(now);
    Reading fixed = mode < kSensorModes ? memory.readings[mode] : Reading{};
    // The alarm levels are read as unsigned 16-bit values.
    const int low =
        static_cast<uint16_t>(getBE16(memory.gas.data() + offsetof(RSGDGasCFG, mAlarmLow)));
    const int high =
        static_cast<uint16_t>(getBE16(memory.gas.data() + offsetof(RSGDGasCFG, mAlarmHigh)));
    // A zero calibration is done in clean air: the lively sensor sees no gas event then.
    if (lively)
        fixed = lively->reading(mode, livelyElapsed(now), low, high,
                                calRunning_ && calCode_ == kZeroCalibration, fixed);
    Reading r = mode < kSensorModes ? liveReading(mode, now, fixed) : Reading{};
    // Only mode 0 goes through the gas layers below.
    if (mode != 0) return r;
    // Gas on the sensor, then a simulated value, stand for the sensor's own reading; the
    // detector judges them against its alarm levels.
    bool judged = false;
    if (const auto g = appliedGas(now)) {
        r.reading = *g;
        r.adc = adcFor(*g);
        judged = true;
    }
    // A simulated gas value overrides applied gas because it is set afterwards.
    if (simGas_) {
        r.reading = *simGas_;
        judged = true;
    }
    if (simAdc_) r.adc = *simAdc_;
    // Replaces only bits 0x04 and 0x08 with those the value earns and keeps the other alarm bits.
    if (judged) r.alarm = static_cast<uint8_t>((r.alarm & ~0x0C) | levelAlarms(r.reading));
    if (bumpDueCleared_) r.status &= static_cast<uint8_t>(~0x40);
    // The peak is brought up to date before any span reading replaces the value.
    foldPeak(now);
    const bool spanOn = (calRunning_ && calCode_ != kZeroCalibration) || now < spanUntil_;
    if (spanOn && !calFailed_)
        r.reading = spanReading ? *spanReading
                                : getBE16(memory.gas.data() + offsetof(RSGDGasCFG, mSpanGas));
    // Bit 0x80 appears only after calibrationStartDelayMs has passed since the start.
    if (calRunning_ && calibrationShows(now)) r.status |= 0x80;
    if (calFailed_) r.status |= 0x08;
    if (bumpFailed_) r.status |= 0x10;
    // The lively detector alarms on the gas it shows, the applied gas of a span calibration
    // or a bump test included; a calibration in progress holds its alarms.
    if (lively) r.alarm = calRunning_ ? 0 : LivelyGas::AlarmBits(r.reading, low, high);
    // 32767 is kept out of the peak.
    if (r.reading != 32767) peak_ = std::max(peak_, r.reading);
    return r;
}

Clock::duration DetectorCore::livelyElapsed(Clock::time_point now) const {
    // Real time since livelyStart is multiplied by livelyTimeScale, so a scale of 60 turns one
    // real second into a minute.
    return std::chrono::duration_cast<Clock::duration>((now - livelyStart) * livelyTimeScale);
}

std::vector<uint8_t> DetectorCore::sensorInformation(Clock::time_point now) {
    // The gas reading is taken first, so the peak includes it. The reply is code, sensor type,
    // status, peak, alarm, timer, failures, 30 copies of the reading and a checksum: 72 bytes.
    const Reading gas = currentReading(0, now);
    std::vector<uint8_t> out{kSensorInformation, memory.gas[offsetof(RSGDGasCFG, mSensorType)],
                             gas.status};
    putLE16(out, static_cast<uint16_t>(peak_));
    out.push_back(gas.alarm);
    // Without a set timer, the unit block's interval byte is taken as hours: 24 gives 86400.
    putLE32(out, selfTestTimer
                     ? *selfTestTimer
                     : uint32_t(memory.unit[offsetof(RSGDUnitCFG, mSelfTestInterval)]) * 3600u);
    out.push_back(selfTestFailures);
    for (int i = 0; i < 30; ++i)
        putLE16(out, static_cast<uint16_t>(gas.reading));
    seal(out);
    return out;
}

// ---- Simulation, gas applied to the sensor, peak

void DetectorCore::setGasProfile(std::vector<GasPoint> points, Clock::time_point now) {
    // foldPeak only looks at the current profile, so the old profile must be folded in before it
    // is replaced.
    foldPeak(now); // the peak keeps what the profile before reached
    gasProfile_ = std::move(points);
}

// Interpolates along points sorted by time. Before the first point the level is 0, and after the
// last it is the last value. With (0 s, 0) and (10 s, 100), the level at 4 s is 40.
int16_t DetectorCore::gasLevel(Clock::time_point t) const {
    if (gasProfile_.empty() || t < gasProfile_.front().at) return 0;
    for (size_t i = 1; i < gasProfile_.size(); ++i) {
        const GasPoint& a = gasProfile_[i - 1];
        const GasPoint& b = gasProfile_[i];
        if (t >= b.at) continue;
        const double span = std::chrono::duration<double>(b.at - a.at).count();
        const double part = span > 0 ? std::chrono::duration<double>(t - a.at).count() / span : 1;
        return static_cast<int16_t>(std::lround(a.value + (b.value - a.value) * part));
    }
    return gasProfile_.back().value;
}

std::optional<int16_t> DetectorCore::appliedGas(Clock::time_point now) const {
    if (gasProfile_.empty() || now < gasProfile_.front().at) return std::nullopt;
    // There is no gas before the profile starts or once it has ended at zero; a profile that ends
    // above zero keeps gas on the sensor.
    if (now >= gasProfile_.back().at && gasProfile_.back().value == 0) return std::nullopt;
    return gasLevel(now);
}

void DetectorCore::foldPeak(Clock::time_point now) {
    // Takes the highest level between peakFrom_ and now, then moves peakFrom_ to now so no stretch
    // is counted twice.
    if (now < peakFrom_) return;
    // The profile is made of straight lines: its highest point in the interval is at one
    // of its ends or at a corner inside it.
    auto take = [&](Clock::time_point t) {
        const int16_t v = gasLevel(t);
        if (v != 32767) peak_ = std::max(peak_, v);
    };
    // An end of the interval counts only while gas is applied there.
    if (appliedGas(peakFrom_)) take(peakFrom_);
    for (const GasPoint& p : gasProfile_)
        if (p.at >= peakFrom_ && p.at <= now) take(p.at);
    if (appliedGas(now)) take(now);
    peakFrom_ = now;
}

int16_t DetectorCore::peak(Clock::time_point now) {
    // A gas read first brings the peak up to now.
    currentReading(0, now);
    return peak_;
}

// Bit 0x04 is the low alarm and 0x08 the high; a level of zero disables its alarm. With levels 100
// and 200, a reading of 150 gives 0x04 and 250 gives 0x0C.
uint8_t DetectorCore::levelAlarms(int16_t reading) const {
    const int low = getBE16(memory.gas.data() + offsetof(RSGDGasCFG, mAlarmLow)) & 0xFFFF;
    const int high = getBE16(memory.gas.data() + offsetof(RSGDGasCFG, mAlarmHigh)) & 0xFFFF;
    uint8_t bits = 0;
    if (low > 0 && reading >= low) bits |= 0x04;
    if (high > 0 && reading >= high) bits |= 0x08;
    return bits;
}

uint16_t DetectorCore::adcFor(int16_t reading) const {
    // A straight line through the zero count and the span count at the span gas.
    const uint8_t* g = memory.gas.data();
    const int zero = getBE16(g + offsetof(RSGDGasCFG, mZero)) & 0xFFFF;
    const int span = getBE16(g + offsetof(RSGDGasCFG, mSpan)) & 0xFFFF;
    const int spanGas = getBE16(g + offsetof(RSGDGasCFG, mSpanGas));
    // Without a positive span gas the zero count is returned; 32767 maps to 4095.
    if (spanGas <= 0 || reading == 32767)
        return static_cast<uint16_t>(reading == 32767 ? 4095 : zero);
    // With zero 800, span 3000 and span gas 500, a reading of 250 gives 800 + 1100 = 1900. The
    // result is clamped to 0 to 4095.
    const long adc = zero + std::lround(double(span - zero) * reading / spanGas);
    return static_cast<uint16_t>(std::clamp<long>(adc, 0, 4095));
}

void DetectorCore::resetLogs() {
    // Clears both event logs and the running counters and pointers; the total counts in the unit
    // block stay.
    std::fill(memory.eventLog.begin(), memory.eventLog.end(), 0);
    std::fill(eventLog2_.begin(), eventLog2_.end(), 0);
    uint8_t* u = memory.unit.data();
    putBE32(u + offsetof(RSGDUnitCFG, mAlarmTime), 0);
    putBE16(u + offsetof(RSGDUnitCFG, mAlarmCount), 0);
    putBE16(u + offsetof(RSGDUnitCFG, mTestCount), 0);
    u[offsetof(RSGDUnitCFG, mNextEventLog)] = 0;
    u[offsetof(RSGDUnitCFG, mNextStausLog)] = 0;
}

// ---- Live readings and calibration for gas reading runs ----

Reading DetectorCore::liveReading(uint8_t mode, Clock::time_point now, const Reading& fixed) {
    // Queued readings come first, and the last one stays to be repeated. Otherwise the script
    // gives the reading of the last step whose time has passed, or the first step's reading before
    // any has. An empty script leaves the fixed reading.
    std::deque<Reading>& queue = readingQueues[mode];
    if (!queue.empty()) {
        const Reading r = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return r;
    }
    const std::vector<ReadingStep>& script = readingScripts[mode];
    if (script.empty()) return fixed;
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(now - scriptStarts[mode]);
    Reading r = script.front().reading;
    for (const ReadingStep& step : script)
        if (at.count() >= step.atMs) r = step.reading;
    return r;
}

bool DetectorCore::calibrationShows(Clock::time_point now) const {
    // A negative delay counts as zero.
    return now >= calStarted_ + std::chrono::milliseconds(std::max(0, calibrationStartDelayMs));
}

void DetectorCore::storeCalibrationResult() {
    uint8_t* g = memory.gas.data();
    // A zero calibration sets the zero, a span calibration the span, a full one both.
    if (calCode_ != kSpanCalibration && zeroAfterCal)
        putBE16(g + offsetof(RSGDGasCFG, mZero), *zeroAfterCal);
    if (calCode_ != kZeroCalibration && spanAfterCal)
        putBE16(g + offsetof(RSGDGasCFG, mSpan), *spanAfterCal);
}

} // namespace sim::detail
