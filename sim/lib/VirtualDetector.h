#pragma once
// The virtual detector: the device side of the cradle protocol, served on a
// pseudo-terminal so that the tool (or a test) can open its slave end like a real port.
// Memory is held in the detector's byte order (configuration blocks most significant byte
// first). It can inject faults per command code, and pace its bytes at 115200 baud.

#include "DetectorCodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
    None,
    Silence,     // no answer at all
    Refuse,      // answer EB B6 instead
    WrongCode,   // the normal answer with its first byte changed (checksum made to fit)
    BadChecksum, // the normal answer with its last byte wrong
    Short,       // the normal answer without its last byte
    Extra,       // the normal answer followed by extra bytes
    Delay,       // the normal answer after delayMs
    Disconnect,  // the detector closes the line (the port hangs up)
    Reply,       // exactly the bytes of `reply` instead of the answer
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int times = -1;             // number of matching frames it applies to; -1 until cleared
    int delayMs = 0;            // for Delay
    std::vector<uint8_t> reply; // for Reply
};

// ---- Write verification: a detector that acknowledges a configuration write but keeps
// another value. When a write to the chosen block covers `offset`, the byte stored there is
// the byte received XOR `mask` (never 0, so it always differs); the write is acknowledged as
// usual. `times` counts the writes it spoils (-1: every one).
struct WrongStoreFault {
    bool gasBlock = false; // false: unit configuration block, true: gas configuration block
    size_t offset = 0;     // byte offset inside the 128-byte block
    uint8_t mask = 0x01;   // stored = received ^ mask
    int times = -1;
};
// ---- end of write verification

struct Identity {
    uint8_t pid = 1;
    uint8_t hw = 5;
    uint8_t sw = 23;
    uint8_t sensor = 1;
    uint32_t life = 60000000;
    std::string serial = "KS12345678"; // up to 10 characters
};

struct Options {
    Identity identity;
    uint8_t sensorType = 1; // gas block's sensor type code
    bool paced = false;     // 86.8 us per byte in both directions
};

// A sensor reply as the detector sends it (bytes 1..6 of a 20+mode reply).
struct Reading {
    int16_t reading = 0;
    uint16_t adc = 0;
    uint8_t status = 0;
    uint8_t alarm = 0;
};

// One step of scripted readings: from `atMs` after the script was set, a sensor read
// answers `reading` (32767 is over range), until the next step's time.
struct ReadingStep {
    int atMs = 0;
    Reading reading;
};

// One simulation data step (the raw frame after kSimulationSet) as the detector took it.
struct SimulationFrame {
    uint8_t index = 0;  // kSimulationOn, kSimulationOff, kSimulationBump, ...
    uint16_t value = 0; // sent least significant byte first
    bool operator==(const SimulationFrame&) const = default;
};

class VirtualDetector {
  public:
    explicit VirtualDetector(Options options = {});
    ~VirtualDetector(); // stops
    VirtualDetector(const VirtualDetector&) = delete;
    VirtualDetector& operator=(const VirtualDetector&) = delete;

    bool start(); // opens the pty and starts serving on a thread
    void stop();  // stops serving and closes the pty
    std::string slavePath() const;

    // Faults, keyed by the first byte of the frame received (named in DetectorCodes.h:
    // kHandshake 0xE2, kPageRead 0x80, kWriteFrame 0x91, ...). A later call for the same code
    // replaces the fault.
    void setFault(uint8_t command, Fault fault);
    void clearFaults();
    void setPaced(bool paced);

    // Every complete frame received, in order, exactly as it arrived (checksum included).
    std::vector<std::vector<uint8_t>> frames() const;
    void clearFrames();

    // Memory, in the detector's byte order.
    std::array<uint8_t, 128> unitBlock() const;
    void setUnitBlock(const std::array<uint8_t, 128>& block);
    std::array<uint8_t, 128> gasBlock() const;
    void setGasBlock(const std::array<uint8_t, 128>& block);
    std::vector<uint8_t> eventLog() const; // 1024 bytes, read as 128-byte pages
    void setEventLog(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> eeprom() const; // 2048 bytes
    void setEeprom(const std::vector<uint8_t>& bytes);
    // Data flash: 132-byte pages, 256 pages a block; `sizeReply` is what the size query
    // answers (0 means the whole 1,081,344 bytes).
    void setDataFlash(const std::vector<uint8_t>& bytes, uint32_t sizeReply);
    std::vector<uint8_t> dataFlash() const; // as set; pages beyond it read as 0xFF
    Identity identity() const;
    void setIdentity(const Identity& id);
    void setReading(uint8_t mode, const Reading& r); // mode 0 gas, 1 temperature, 2 battery
    void setCalibrationTimeMs(int ms);               // how long "calibration in progress" stays
    void setCalibrationFails(bool fails);            // raise "calibration failed" at the end
    // ---- Calibration as a calibration sequence follows it.
    // The raw gas reading while the span gas is on (unset: the stored span gas value).
    void setSpanReading(std::optional<int16_t> reading);
    // How long the span gas stays on after the calibration (negative: the calibration time).
    void setSpanHoldMs(int ms);
    // ---- end of the calibration sequence block
    std::vector<uint8_t> firmwareImage() const; // pages received since the last start
    bool firmwareExecuted() const;

    // How long the detector stays silent after kPowerDown (0x1A); default 5 s.
    void setPowerDownMs(int ms);
    // The 8 bytes answered to an option query (kOptionQueryA, B or C: 0x17, 0x18 or 0x19;
    // others ignored).
    void setOptionBytes(uint8_t code, const std::array<uint8_t, 8>& bytes);
    // The last time value written with kClockSet (0x71; 0 until then).
    uint32_t deviceTime() const;

    // Loads the memory from a file written by saveMemory (see the file's own docs).
    bool loadMemory(const std::string& path, std::string* error = nullptr);
    bool saveMemory(const std::string& path) const;

    // ---- Write verification: the next configuration writes stored wrong (see
    // WrongStoreFault); std::nullopt clears it.
    void setWrongStoreFault(std::optional<WrongStoreFault> fault);
    // ---- end of write verification

    // ---- firmware reception
    // A fault for the data frames (0x91) of one firmware block while an image is received
    // (the announce before them is answered normally); `times` counts those frames. Block -1
    // (or FaultKind::None) clears it. Blocks are taken in index order only: the next one,
    // or the last one again (a retry); any other index is refused.
    void setFirmwareBlockFault(int block, Fault fault);
    // The execute command (0x11) after a reception is acknowledged, but the detector keeps
    // running its old firmware: the identity and the unit block keep their version and
    // firmwareExecuted() stays false.
    void setKeepFirmwareFault(bool keep);
    // ---- Live readings and calibration for gas reading runs ----
    // Readings over time for one sensor mode, counted from this call; the last step holds.
    // An empty script returns to the fixed reading of setReading.
    void setReadingScript(uint8_t mode, std::vector<ReadingStep> steps);
    // Readings handed out one per read of the mode, before any script; the last one holds.
    void queueReadings(uint8_t mode, std::vector<Reading> readings);
    // How many sensor reads of a mode were answered since the start.
    int sensorReads(uint8_t mode) const;
    // How long after an accepted zero, span or calibration command the detector first
    // reports "calibration in progress" (default 0: at once). A delay longer than the
    // calibration time means the flag never shows.
    void setCalibrationStartDelayMs(int ms);
    // The zero and span values a successful calibration leaves in the gas block (zero for a
    // zero or full calibration, span for a span or full calibration); unset: the values stay.
    void setCalibrationResult(std::optional<uint16_t> zero, std::optional<uint16_t> span);
    // How many calibration commands (zero, span, calibration, abort) were accepted.
    int calibrationCommands() const;

    // ---- Simulation, gas applied to the sensor, peak and self test
    // Every simulation data step received, in order (index and value).
    std::vector<SimulationFrame> simulationFrames() const;
    // Whether simulation is on: an index-1 step came and no index-3 step after it.
    bool simulationOn() const;
    // Drops the link (as the Disconnect fault does) at the frame that comes `afterFrames`
    // frames after simulation went on (0: the very next frame); -1 clears it.
    void setSimulationDropFault(int afterFrames);
    // Gas on the sensor: after `delayMs` the gas reading rises in a straight line from where
    // it is to `tenths` over `riseMs`, and stays there. The reading, its converter count and
    // the low and high alarm bits (against the gas block's alarm levels) follow, and so does
    // the peak. A simulated value (kSimulationBump) still wins over it.
    void applyGas(int16_t tenths, int riseMs, int delayMs = 0);
    // The gas taken away: the reading falls in a straight line to 0 over `fallMs`; after
    // that the readings of setReading (or its script) come back.
    void removeGas(int fallMs);
    // A whole bump: after `delayMs` the gas rises to `tenths` over `riseMs`, stays `holdMs`
    // and falls to 0 over `fallMs`.
    void bumpGas(int16_t tenths, int delayMs, int riseMs, int holdMs, int fallMs);
    // The peak the sensor information reply would carry now (kPeakClear sets it back).
    int16_t peakReading() const;
    // The self test timer and failure count of the sensor information reply (by default
    // mSelfTestInterval hours in seconds, and 0).
    void setSelfTestTimer(uint32_t value);
    void setSelfTestFailures(uint8_t count);
    // ---- end of simulation, gas applied, peak and self test

    // ---- detectors taken away and placed
    // Takes the detector off the cradle: from now on nothing sent on the line is heard,
    // recorded or answered, and what it was still sending is lost. The port stays, as the
    // cradle does.
    void takeAway();
    // Places a detector: a new one with the default memory of `options` (its identity and
    // sensor type; the pacing stays as set), without faults or recorded frames, answering at
    // once. What was set on the one before (memory, faults, readings) is gone with it.
    void place(const Options& options);
    // Whether a detector sits on the cradle.
    bool present() const;
    // ---- end of detectors taken away and placed

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sim
