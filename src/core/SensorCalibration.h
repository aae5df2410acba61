#pragma once
// The sensor calibration without widgets: the span gas value kept per sensor name, the
// preparation (span gas stored in the settings and in the detector), and the calibration
// sequence as a state machine. The calibration window, sgdtool and the tests drive the same
// code: Step(now) does at most one exchange with the detector and says when it next needs
// to run, so nothing spins between exchanges and tests can run it with short timings.
//
// The link is opened and closed around every single exchange. A port that cannot be opened
// during the sequence counts as a failed exchange (status 161), so the sequence keeps its
// rules (retry, time-out, abort) and always ends.

#include "CalibrationRecord.h"
#include "Dialogs.h"
#include "GlobalUtils.h"
#include "SGDComms.h"
#include "SpanGas.h"
#include "StUtils.h"

#include <QColor>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

using CalClock = std::chrono::steady_clock;
using CalTime = CalClock::time_point;

// The sequence's timings; tests shorten them.
struct CalTimings {
    std::chrono::milliseconds poll{1500};         // between polls while calibrating
    std::chrono::milliseconds pollRetry{1000};    // after a failed poll
    std::chrono::milliseconds recoveryPoll{3000}; // between polls while the gas is removed
    std::chrono::milliseconds recovery{30000};    // longest wait for the reading to fall
    // One second of the sensor's calibration time and of the progress count.
    std::chrono::milliseconds second{1000};
};

// Calibration states (FCalib).
enum : uint8_t {
    calIdle = 0,
    calRunning = 1,
    calCancel = 2,
    calTimeOut = 3,
    calResult = 4,
    calRecovery = 5,
    calClose = 10,
};

// Colours of the message lines and the result.
inline const QColor kCalBlue{0x00, 0x00, 0xFF};
inline const QColor kCalRed{0xFF, 0x00, 0x00};
inline const QColor kCalLime{0x00, 0xFF, 0x00};
inline const QColor kCalWhite{0xFF, 0xFF, 0xFF};
inline const QColor kCalBlack{0x00, 0x00, 0x00};

struct CalLine {
    QString text;
    bool failed = false; // red; blue otherwise
    bool operator==(const CalLine&) const = default;
};

enum class CalVerdict { None, OK, NG };

// What the calibration window shows.
struct CalView {
    CalLine lines[3];     // CalLabel, CalLabel1, CalLabel2
    bool started = false; // gauge, progress label and result label visible
    int progress = 0;     // gauge position, 0..progressMax
    int progressMax = 0;  // the sensor's calibration time in seconds
    QString progressText; // "<seconds> sec"
    CalVerdict verdict = CalVerdict::None;
};

class TSensorCalibration {
  public:
    // `cfg` is the configuration the main window read, `row` the sensor's row of SensorTypes.
    TSensorCalibration(TComSGD& link, IDialogs& dialogs, const RSGDCFG& cfg, int row,
                       CalTimings timings = {});
    // A sequence still running is abandoned (see Abandon); its record is appended to the
    // calibration record here, since OnFinished may no longer reach its owner.
    ~TSensorCalibration();
    TSensorCalibration(const TSensorCalibration&) = delete;
    TSensorCalibration& operator=(const TSensorCalibration&) = delete;

    // Reads the span gas value stored for the sensor, writing the detector's value first
    // when there is none. Throws ESettingsError when that write fails.
    void Load();

    uint8_t FCalib = calIdle;
    uint8_t FSensorType = 0;
    RSensorType FPSensor{};
    int16_t FDefSpan = 0; // tenths of the sensor's unit

    const RSGDCFG& Config() const { return FCFG; }
    // Range and start value of the span gas spin edit: up to the sensor's maximum, and never
    // beyond what the detector's span gas field holds (SpanGas.h).
    double SpinMaximum() const { return std::min<double>(FCFG.mGas.mSensorMax, kSpanGasMax); }
    double SpinStart() const { return FDefSpan / 10.0; }

    // The oxygen rule, the span gas stored in the settings (throws ESettingsError) and in the
    // detector (22 bytes of the gas block, only when the sensor type agrees and the value
    // differs). Shows a box and returns false when the sequence may not start; a value the
    // detector's field cannot hold is refused with its limits before anything is stored.
    // `spin` is the spin edit's value and may be changed by the oxygen rule.
    bool PrepareCalibration(double& spin);

    // The Calibration click up to the first poll: the state, the view and the start command.
    // True when the sequence runs (drive it with Step); false when it ended at once.
    bool Start(CalTime now);
    // One pass of the sequence. Returns when it next needs to run, or nothing once it has
    // ended (then ClosePending says whether the window should close).
    std::optional<CalTime> Step(CalTime now);
    bool Active() const { return FActive; }

    // The Cancel button: ends the sequence at its next pass.
    void Cancel();
    // The Close button: true when the window may close now; otherwise the sequence aborts at
    // its next pass and the window closes after it (ClosePending).
    bool RequestClose();
    // The close box: only while no sequence runs and no preparation waits on the link.
    bool CanClose() const { return FCalib == calIdle && !FActive && !FPreparing; }
    bool Preparing() const { return FPreparing; }
    // The sequence's owner goes away part-way (the window is destroyed, the program ends):
    // the detector gets the abort unless it was sent already, the link ends closed and the
    // record is made (OnFinished, the fleet history) at once, without the read-back of the
    // values the detector keeps. OnChange is no longer called. Nothing when no sequence runs.
    void Abandon();
    bool ClosePending() const { return FClosePending; }

    const CalView& View() const { return FView; }
    // Called whenever the view changed.
    std::function<void()> OnChange;
    // Called once a started sequence has ended, with its record.
    std::function<void(const CalRecord&)> OnFinished;
    // The record of the last sequence (valid once OnFinished was called).
    const CalRecord& Record() const { return FRecord; }
    bool HasRecord() const { return FHasRecord; }

    // The link's status of the last preparation (0 also when the sensor types differ).
    uint8_t PrepareStatus() const { return FPrepareStatus; }
    // The status of the start command (0 when the detector calibrates).
    uint8_t StartStatus() const { return FStartStatus; }

  private:
    // OpenUSB with a port that cannot be opened reported as 161.
    uint8_t Open();
    void SetLine(int i, const QString& text, bool failed);
    void Changed();
    void Abort();
    void Finish(CalTime now, bool readBack = true);
    QString SensorPart() const; // " (" + name + ")... "

    TComSGD& FLink;
    IDialogs& FDialogs;
    RSGDCFG FCFG;
    CalTimings FT;
    CalView FView;
    bool FActive = false; // between Start returning true and the end of the sequence
    bool FRunning = false;
    bool FFinishing = false;
    bool FPreparing = false; // PrepareCalibration waits on the link
    bool FClosePending = false;
    bool FCancelledInRecovery = false;
    uint8_t FStartStatus = 0;
    uint8_t FPrepareStatus = 0;
    CalTime FStart{}, FNextPoll{}, FEndTime{};
    std::optional<int> FFinalReading; // the raw reading the verdict was judged on
    CalEnd FEnded = CalEnd::Completed;
    RSGDIdenty FIdentity{};
    RSGDGasCFG FGasBefore{};
    bool FHaveBefore = false;
    CalRecord FRecord;
    bool FHasRecord = false;
};

// Formats tenths with the pattern "#0.#": a decimal only when it is not zero.
QString FormatSpanTenths(int tenths);
