#pragma once
// The detector's protocol engine without any I/O: it takes the bytes that arrive on the
// line, cuts them into frames, acts on each frame and returns the replies to send. The
// pty server (VirtualDetector.cpp) owns one, guards it with its mutex and does the timing.

#include "DetectorCodes.h"
#include "VirtualDetector.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::detail {

using Clock = std::chrono::steady_clock;

constexpr size_t kEventLogSize = 1024;
constexpr size_t kEepromSize = 2048;
constexpr size_t kFlashPageSize = 132;
constexpr size_t kFlashPagesPerBlock = 256;
constexpr size_t kFlashBlocks = 32;
constexpr size_t kFlashSize = kFlashPageSize * kFlashPagesPerBlock * kFlashBlocks; // 1081344
constexpr size_t kFirmwareSize = 32768;
constexpr size_t kFirmwarePage = 128;
constexpr int kSensorModes = kSensorReadLast - kSensorRead + 1; // 15 modes

// Everything the detector keeps, in its own byte order; what a memory file holds.
struct Memory {
    Identity identity;
    std::array<uint8_t, 128> unit{};
    std::array<uint8_t, 128> gas{};
    std::vector<uint8_t> eventLog = std::vector<uint8_t>(kEventLogSize, 0);
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromSize, 0xFF);
    std::vector<uint8_t> dataFlash; // bytes beyond its end read as erased (0xFF)
    uint32_t dataFlashSizeReply = 0;
    std::array<Reading, kSensorModes> readings{};
};

// A plausible detector: default configuration, a few events, an EEPROM pattern, a short
// data log, and room-temperature readings.
Memory defaultMemory(const Options& options);

// The memory file (format in sim/README.md). Loading parses the whole file first and
// fills `out` only when it is sound.
bool loadMemoryFile(const std::string& path, Memory& out, std::string* error);
bool saveMemoryFile(const std::string& path, const Memory& memory);

// One reply to send, produced for one received frame.
struct Reply {
    std::vector<uint8_t> bytes;
    Clock::time_point frameStart; // when the frame's first byte arrived
    size_t frameLength = 0;
    int delayMs = 0;         // Delay fault
    bool disconnect = false; // Disconnect fault: close the line instead of answering
};

class DetectorCore {
  public:
    explicit DetectorCore(Memory memory);

    // Feeds bytes that arrived at `now`; replies for every completed frame are appended.
    void receive(const uint8_t* data, size_t n, Clock::time_point now, std::vector<Reply>& out);
    // Drops a partial frame after a quiet gap and lapses a data step nobody sent.
    void expire(Clock::time_point now);
    // The next moment expire() has something to do, if any.
    std::optional<Clock::time_point> nextExpiry() const;

    Memory memory;
    std::map<uint8_t, Fault> faults;
    std::vector<std::vector<uint8_t>> frames;
    int calibrationMs = 3000;
    bool calibrationFails = false;
    int powerDownMs = 5000;
    std::array<std::array<uint8_t, 8>, 3> optionBytes{}; // answers to kOptionQueryA, B, C
    std::vector<uint8_t> firmware;                       // image since the last start
    bool firmwareExecuted = false;
    uint32_t clock = 0; // the last time written with kClockSet

    // ---- Live readings and calibration for gas reading runs ----
    std::array<std::vector<ReadingStep>, kSensorModes> readingScripts;
    std::array<Clock::time_point, kSensorModes> scriptStarts{};
    std::array<std::deque<Reading>, kSensorModes> readingQueues;
    std::array<int, kSensorModes> sensorReads{};
    int calibrationStartDelayMs = 0;
    std::optional<uint16_t> zeroAfterCal, spanAfterCal;
    int calibrationCommands = 0;
    // ---- end of live readings ----
    // ---- Calibration as a calibration sequence follows it.
    // The raw gas reading while the span gas is on the sensor; unset: the stored mSpanGas.
    std::optional<int16_t> spanReading;
    // How long the span gas stays on after a calibration ended; negative: as long as the
    // calibration took.
    int spanHoldMs = -1;
    // ---- end of the calibration sequence block

    bool poweredDown(Clock::time_point now) const { return now < poweredDownUntil_; }
    // A sensor reply's RSensorLog bytes as the detector would answer now.
    Reading currentReading(uint8_t mode, Clock::time_point now);

    // ---- Write verification: a block write acknowledged but one byte stored wrong.
    std::optional<WrongStoreFault> wrongStore;
    // ---- end of write verification

    // ---- firmware reception: block order and a fault at a chosen block
    int firmwareFaultBlock = -1; // -1: none
    Fault firmwareFault;
    // The execute command is acknowledged but the detector goes on running the firmware it
    // had: its version stays, and firmwareExecuted stays false.
    bool keepFirmware = false;

    // ---- Simulation, gas applied to the sensor, peak and self test
    std::vector<SimulationFrame> simulationFrames;
    bool simulationOn = false;
    int simulationDropAfter = -1;          // frames after simulation went on; -1: no drop
    std::optional<uint32_t> selfTestTimer; // unset: mSelfTestInterval hours in seconds
    uint8_t selfTestFailures = 0;
    // The gas profile: the reading goes in straight lines between these points; before the
    // first it is not there, after the last it holds (or is gone when that is 0).
    struct GasPoint {
        Clock::time_point at;
        int16_t value = 0;
    };
    void setGasProfile(std::vector<GasPoint> points, Clock::time_point now);
    // The gas level of the profile at `t` (0 where there is none).
    int16_t gasLevel(Clock::time_point t) const;
    int16_t peak(Clock::time_point now);
    // setReading of the gas mode: a bump due flag it sets shows again.
    void gasReadingSet() { bumpDueCleared_ = false; }
    // ---- end of simulation, gas applied, peak and self test

    // ---- detectors taken away and placed
    // No detector on the cradle: nothing on the line is heard, recorded or answered.
    bool absent = false;

  private:
    enum class Select { None, Unit, Gas, EventLog, EventLog2, Eeprom, DataFlash, Firmware };

    size_t expectedLength() const;
    // Takes the frame at the front of the buffer; false when it was damaged.
    bool completeFrame(Clock::time_point now, std::vector<Reply>& out);
    // Acts on a sound frame and returns the normal answer.
    std::vector<uint8_t> act(const std::vector<uint8_t>& f, Clock::time_point now);
    std::vector<uint8_t> actRaw(const std::vector<uint8_t>& f);
    std::vector<uint8_t> pageReply(uint8_t page) const;
    std::vector<uint8_t> writeData(const std::vector<uint8_t>& f);
    std::vector<uint8_t> gasCommand(uint8_t code, Clock::time_point now);
    std::vector<uint8_t> executeFirmware();
    std::vector<uint8_t> sensorInformation(Clock::time_point now);
    void updateCalibration(Clock::time_point now);
    void resetLogs();
    // ---- Live readings and calibration for gas reading runs ----
    // The reading of a mode from its queue or script at `now`; `fixed` otherwise.
    Reading liveReading(uint8_t mode, Clock::time_point now, const Reading& fixed);
    bool calibrationShows(Clock::time_point now) const;
    void storeCalibrationResult();
    Clock::time_point calStarted_{};
    // ---- end of live readings ----

    std::vector<uint8_t> buffer_;
    Clock::time_point frameStart_{};
    Clock::time_point lastByte_{};
    int announced_ = -1;     // byte count of the next kWriteFrame, from kWriteAnnounce
    size_t rawExpected_ = 0; // data bytes of the raw step after kClockSet,
                             // kStartTextSet or kSimulationSet
    uint8_t rawFor_ = 0;
    Clock::time_point rawDeadline_{};
    Select select_ = Select::None;
    uint8_t flashBlock_ = 0;
    std::vector<uint8_t> eventLog2_ = std::vector<uint8_t>(kEventLogSize, 0);
    std::vector<bool> firmwarePages_;
    bool firmwareStarted_ = false;
    Clock::time_point poweredDownUntil_{};

    // ---- firmware reception
    size_t firmwareNext_ = 0; // index of the next block expected
    // The block fault when `frame` is a data frame of that block during a reception.
    bool takeFirmwareFault(const std::vector<uint8_t>& frame, Fault& fault);
    // Whether a block may be stored now: the next one, or the last one again.
    bool firmwareBlockInOrder(size_t block);

    bool calRunning_ = false;
    uint8_t calCode_ = 0;
    Clock::time_point calEnd_{};
    bool calFailed_ = false;
    Clock::time_point spanUntil_{}; // span gas still on the sensor until then
    bool bumpFailed_ = false;
    int16_t peak_ = 0;
    // ---- Simulation, gas applied, peak
    Clock::time_point peakFrom_{}; // the profile is folded into peak_ up to here
    bool bumpDueCleared_ = false;  // a passed bump test clears the bump due flag
    int framesSinceSimulationOn_ = 0;
    std::vector<GasPoint> gasProfile_;
    std::optional<int16_t> appliedGas(Clock::time_point now) const;
    void foldPeak(Clock::time_point now);
    uint8_t levelAlarms(int16_t reading) const;
    uint16_t adcFor(int16_t reading) const;
    std::optional<int16_t> simGas_;
    std::optional<uint16_t> simAdc_;
};

// Short replies.
std::vector<uint8_t> ack();
std::vector<uint8_t> refuse();
// Appends the frame checksum of the bytes so far.
void seal(std::vector<uint8_t>& bytes);
uint16_t crc16Xmodem(const uint8_t* data, size_t n);

} // namespace sim::detail
