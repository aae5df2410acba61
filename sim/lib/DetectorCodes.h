#pragma once
// The codes the virtual detector serves, named as the detector sees them: the first byte of
// each request it acts on, the codes of its replies, and the indexes of the simulation step.
// Each request carries, after it, the name of the host operation that sends it, so a search
// for that name leads from the host's side of the protocol to the detector's answer.

#include <cstddef>
#include <cstdint>

namespace sim {

// ---- Requests, by their first byte

// Line and identity.
inline constexpr uint8_t kHandshake = 0xE2;       // Connect, ConnectCheck: the only 2-byte frame
inline constexpr uint8_t kSessionEnd = 0xE3;      // Kill: forget the selection
inline constexpr uint8_t kIdentityRequest = 0xA0; // RequireIdenty

// Selections: the memory the next page reads (and data frames) address.
inline constexpr uint8_t kUnitBlockSelect = 0x5F;  // ReadUnitCFGData, WriteUnitCFGData
inline constexpr uint8_t kGasBlockSelect = 0x50;   // ReadGasCFGData, WriteGasCFGData
inline constexpr uint8_t kEventLogSelect = 0x61;   // LoadEvent(97)
inline constexpr uint8_t kEventLog2Select = 0x62;  // LoadEvent(98)
inline constexpr uint8_t kEepromSelect = 0xB0;     // ReadEEPROMData
inline constexpr uint8_t kFlashBlockSelect = 0x63; // ReadDFData, parameter = block

// Pages and writes.
inline constexpr uint8_t kPageRead = 0x80;        // parameter = page; answered kPageReply
inline constexpr uint8_t kWriteAnnounce = 0x90;   // parameter = data bytes of the next frame
inline constexpr uint8_t kWriteFrame = 0x91;      // the announced bytes; parameter = page
inline constexpr uint8_t kFlashSizeQuery = 0x68;  // ReadDFData: the bytes the data log holds
inline constexpr uint8_t kFlashLogCommand = 0x69; // DfLog

// Commands followed by a raw data step (the bytes and their checksum, no code).
inline constexpr uint8_t kClockSet = 0x71;      // WriteTimeData
inline constexpr uint8_t kStartTextSet = 0x72;  // WriteLogoData
inline constexpr uint8_t kSimulationSet = 0xF1; // WriteSimulData
inline constexpr size_t kClockSetBytes = 4;
inline constexpr size_t kStartTextSetBytes = 16;
inline constexpr size_t kSimulationSetBytes = 3;

// Unit commands.
inline constexpr uint8_t kUnitSettingsStore = 0xA1; // UnitSave
inline constexpr uint8_t kLogsReset = 0x60;         // LogReset
inline constexpr uint8_t kSwitchOn = 0x30;          // AVOn, parameter = device
inline constexpr uint8_t kResetMode20 = 0x14;       // ResetUnit(20)
inline constexpr uint8_t kPowerDown = 0x1A;         // ResetUnit(26)
inline constexpr uint8_t kResetMode27 = 0x1B;       // ResetUnit(27)
inline constexpr uint8_t kResetMode28 = 0x1C;       // ResetUnit(28)
inline constexpr uint8_t kResetMode29 = 0x1D;       // ResetUnit(29)

// Option queries, 8 bytes each, in code order.
inline constexpr uint8_t kOptionQueryA = 0x17; // OptionExecute, selector 2
inline constexpr uint8_t kOptionQueryB = 0x18; // OptionExecute, selector 1
inline constexpr uint8_t kOptionQueryC = 0x19; // OptionExecute, any other selector

// Sensor reads: the first code plus the mode (0 gas, 1 temperature, 2 battery, ...).
inline constexpr uint8_t kSensorRead = 0x20;        // RequireSensor
inline constexpr uint8_t kSensorReadLast = 0x2E;    // RequireSensor, the last mode
inline constexpr uint8_t kSensorInformation = 0x2F; // RequireSensorInform

// Gas calibration, with the gas block selected.
inline constexpr uint8_t kZeroCalibration = 0x40;  // GasCalibration
inline constexpr uint8_t kSpanCalibration = 0x41;  // GasCalibration
inline constexpr uint8_t kFullCalibration = 0x42;  // GasCalibration
inline constexpr uint8_t kCalibrationAbort = 0x43; // GasCalibration
inline constexpr uint8_t kPeakClear = 0x44;        // GasCalibration
inline constexpr uint8_t kBumpTestFailed = 0x45;   // GasCalibration
inline constexpr uint8_t kBumpTestPassed = 0x46;   // GasCalibration

// Firmware reception.
inline constexpr uint8_t kFirmwareStart = 0x10;   // UpgradeStart
inline constexpr uint8_t kFirmwareExecute = 0x11; // UpgradeExecute

// ---- Replies

inline constexpr uint8_t kAcknowledge = 0xEA; // short reply: done
inline constexpr uint8_t kRefusal = 0xEB;     // short reply: refused or damaged
inline constexpr uint8_t kPageReply = 0x81;   // first byte of a page read's reply

// ---- Simulation step: its first byte

inline constexpr uint8_t kSimulationOn = 1;
inline constexpr uint8_t kSimulationGasStop = 2;
inline constexpr uint8_t kSimulationOff = 3;
inline constexpr uint8_t kSimulationBump = 4;       // gas value in tenths
inline constexpr uint8_t kSimulationConverter = 16; // converter value

} // namespace sim
