#pragma once
// The gas reading run without widgets, so that the gas reading window, sgdtool gas-log and
// the tests run the same loop: the start check, the acquisition loop as a state machine,
// the sample texts, the chart's scroll rule, the CSV log and the calibration requests with
// their watch.
//
// The loop is driven from outside: Step() does one pass (the request of a pressed button,
// the calibration watch, then the reads or the link step that are due) and returns the
// moment it next needs to run. The window calls it from a single-shot timer, sgdtool from
// a loop that sleeps until then, tests from a fake clock. Nothing spins in between, and
// what reaches the detector, and when, is the loop's own timing: one sample every interval
// counted from the end of the previous reads, a link check every link step when no read is
// due, a Connect at every link step while the detector is lost.
//
// Decisions:
// - While the detector is lost, only the link steps (not an overdue read) try a Connect, so
//   a lost detector is tried every link step rather than pass after pass.
// - The pause between the session end and the read of the calibration values is a state of
//   its own: nothing is sent meanwhile, and the window stays responsive.
// - A port that cannot be opened counts as status 161 (a failed start, or a fatal end).
// - The log is never given up silently: a header or row that fails is reported with the
//   file name and the system's error text, and the rows lost are counted; the run goes on.
//   A torn header leaves an empty file and no row is appended to it; a file removed during
//   the run is not made anew.

#include "Dialogs.h"
#include "GlobalUtils.h"
#include "SGDComms.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// ------------------------------------------------------------------ timing of a run

// The run's timing as a packed record: seconds between samples, seconds covered by the
// chart's time axis, milliseconds between two link steps. Every Start sets (1, 100, 800).
#pragma pack(push, 1)
struct RLogCfg {
    uint16_t mLogInterval = 1;
    uint16_t mLogDisplayTime = 100;
    uint16_t mLogConnectTimeMs = 800;
};
#pragma pack(pop)
static_assert(sizeof(RLogCfg) == 6);

// The timings the loop runs with. The defaults are the detector's; tests and benchmarks
// shorten them to run long sequences quickly.
struct GasRunTimings {
    using ms = std::chrono::milliseconds;
    ms interval{1000};           // between the end of a sample's reads and the next sample
    ms linkStep{800};            // between two link steps
    double displayTime = 100;    // seconds covered by the chart's time axis
    ms calStartLimit{10000};     // a calibration never reported in progress is aborted after it
    ms calRunLimit{200000};      // a calibration in progress longer than this is aborted
    ms refreshWait{1100};        // pause after the session end before the calibration values
    float connectTimeout = 5.0f; // seconds of one Connect (and of the run's OpenUSB)
    ms infoInterval{10000};      // between two reads of the sensor information

    static GasRunTimings From(const RLogCfg& cfg);
};

// ------------------------------------------------------------------ sample texts

// The value of a reading scaled by its decimals code (bits 0-1 of the status): "#0",
// "#0.0", "#0.00" or "#0.000" with the user's decimal separator. Exact: no rounding.
QString FormatScaled(int32_t value, uint8_t status);
// The reading divided by its decimals code's divisor.
float ScaledValue(const RSensorLog& r);

// What one sample shows: value and count texts of the three rows (gas, battery,
// temperature), the six status flags (gas status bits 2-7) and five alarm flags (gas alarm
// bits 0-4), and the gas value as it is plotted.
struct SampleView {
    QString value[3];
    QString count[3];
    bool status[6] = {};
    bool alarm[5] = {};
    float gas = 0;
};
SampleView MakeSampleView(const RSensorLog& gas, const RSensorLog& battery,
                          const RSensorLog& temperature);

// What the sensor information shows: the peak reading scaled by the decimals code of its
// status ("OL" over range), the self test timer and the self test failure count, as the
// detector gives them.
struct SensorInfoView {
    QString peak;
    QString selfTestTimer;
    QString selfTestFails;
};
SensorInfoView MakeSensorInfoView(const RSGDSensorInform& info);

// ------------------------------------------------------------------ history and chart

// The last 10,000 samples, (seconds since the run started, plotted value); the oldest is
// dropped when a new one comes. Fixed memory.
class SampleHistory {
  public:
    static constexpr int kCapacity = 10000;
    SampleHistory();
    void Clear();
    void Add(double t, float v);
    int Size() const { return FCount; }
    // The entries with a time at or after tMin, oldest first.
    QList<QPointF> Since(double tMin) const;

  private:
    std::vector<QPointF> FRing;
    int FNext = 0;
    int FCount = 0;
};

struct ChartAxis {
    double min = 0;
    double max = 100;
};

// What the chart does for one sample.
struct ChartUpdate {
    enum Kind { None, Add, Replot } kind = None;
    QPointF point;         // Add: the new point
    QList<QPointF> points; // Replot: the whole series, oldest first
    ChartAxis axis;        // the bottom axis after the sample
};

// The chart's rule for a sample (x, v) already added to the history: a value of 10000 or
// more changes nothing; a time within the axis adds the point; a later time moves the axis
// on by whole steps of displayTime / 10 until it holds x and re-plots the history entries
// of the new window, whatever their values.
ChartUpdate ChartStep(const SampleHistory& history, ChartAxis& axis, double x, float v,
                      double displayTime);

// ------------------------------------------------------------------ CSV log

// The product line of the log header for the window's product variant.
QString GasLogProductLine(uint8_t irProd);
// The header (lines 1-12), in the 8-bit code page, lines ending CR LF.
QByteArray GasLogHeaderBytes(const RSGDUnitCFG& unit, uint8_t irProd);
// One data row (15 fields) without its line end, as text.
QString GasLogRowText(const QDateTime& t, const RSensorLog& gas, const RSensorLog& battery,
                      const RSensorLog& temperature);
// "<serial>_DAT_YYMMDDHHNNSS.CSV", the serial number through FileNameText.
QString GasLogFileName(const RSGDIdenty& identity, const QDateTime& now);

// The log file of a run. The header creates the file; each row is one write on a
// descriptor opened for appending to the existing file, and a row written only in part is
// cut back off, so a row is whole or absent. A failure keeps the file name, the system's
// error text and the number of rows lost.
class TGasLogFile {
  public:
    // Creates (replaces) the file and writes the header; false on failure.
    bool Create(const QString& fileName, const QByteArray& header);
    // Appends one row (CR LF added); false, and one more row lost, on failure. Rows are
    // only appended after a whole header.
    bool Append(const QString& row);

    const QString& FileName() const { return FFileName; }
    bool Active() const { return !FFileName.isEmpty(); }
    bool Failed() const { return FFailed; }
    const QString& Error() const { return FError; }
    int RowsLost() const { return FRowsLost; }
    int RowsWritten() const { return FRowsWritten; }

  private:
    bool Fail(int err);
    QString FFileName;
    QString FError;
    bool FHeaderWritten = false;
    bool FFailed = false;
    int FRowsLost = 0;
    int FRowsWritten = 0;
};

// ------------------------------------------------------------------ start

// What the start check read.
struct GasStartInfo {
    uint8_t status = 0;
    RSGDIdenty identity{};
    RSGDUnitCFG unit{};
    RSGDGasCFG gas{};
};

// The link check of Start: OpenUSB, identity, product 1, unit block, gas block (each only
// when all before succeeded), then CloseUSB with the last status. A port that cannot be
// opened counts as status 161.
GasStartInfo GasStartCheck(TComSGD& link, float connectTimeout = 5.0f);

// The file choice of Start: the save box in the remembered DATA folder with the proposed
// name; an accepted file's folder is stored back. A folder that cannot be stored does not
// stop the log: its error text lands in *folderError. Empty when the user cancelled.
QString ChooseGasLogFile(IDialogs& dialogs, const RSGDIdenty& identity, const QDateTime& now,
                         QString* folderError);

// ------------------------------------------------------------------ the run

enum class CalColour { Black, Blue, Red };

class GasRun {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // What the run reports, for the window or the command line to show.
    struct Events {
        std::function<void(const SampleView&, double seconds)> sample;
        std::function<void(const ChartUpdate&)> chart;
        // The calibration message line (text and colour).
        std::function<void(const QString&, CalColour)> calMessage;
        // The calibration values after a refresh (or at Start).
        std::function<void(const RSGDGasCFG&)> calValues;
        // The calibration, zero and span buttons (the abort button stays as it is).
        std::function<void(bool enabled)> calButtons;
        // The calibration gauge; the seconds label when one is given.
        std::function<void(int progress, const std::optional<QString>& label)> gauge;
        // The log failed (again): file name, error text, rows lost so far.
        std::function<void(const TGasLogFile&)> logFailure;
        // A status of the fatal set ended the run.
        std::function<void(uint8_t status)> fatal;
        // The sensor information read (at the start, every infoInterval, after a peak clear).
        std::function<void(const RSGDSensorInform&)> sensorInfo;
        // A peak clear that failed, with its status.
        std::function<void(uint8_t status)> peakClearFailed;
    };

    explicit GasRun(TComSGD& link, GasRunTimings timings = {});
    // A run still going is abandoned (see Abandon).
    ~GasRun();
    GasRun(const GasRun&) = delete;
    GasRun& operator=(const GasRun&) = delete;

    Events events;
    // The clocks: the monotonic one for the loop's timing, the wall clock for the rows'
    // time stamps. Tests replace both.
    std::function<TimePoint()> clock = [] { return Clock::now(); };
    std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };

    // The check boxes of the battery and temperature rows, read at each sample.
    bool readBattery = true;
    bool readTemperature = true;

    // Prepares a run and opens the link (OpenUSB): logs to `log` when it is active.
    void Begin(TGasLogFile* log = nullptr, uint8_t irProd = 3);
    // One pass; the moment of the next pass, or nothing once the run has ended (the link is
    // closed then). A call made from inside a pass (the window painting during a Connect)
    // does nothing and returns the next due moment.
    std::optional<TimePoint> Step();
    // Stop: the run ends at the next Step.
    void RequestStop() { FLogStart = false; }
    // The run's owner goes away part-way (the window is destroyed, the program ends): the
    // run ends now, also in the pause of a value refresh. A calibration the detector may
    // still be running (watched, not yet over) gets the abort, the link ends closed and the
    // run is recorded. The events are no longer called. Nothing when no run is going.
    void Abandon();
    // A calibration button (tag 1-4): carried out at the next Step.
    void RequestButton(uint8_t tag) { FBtnSel = tag; }
    // Clear Peak: the peak clear command, then the sensor information again, at the next
    // Step.
    void RequestPeakClear() { FPeakClear = true; }
    bool PeakClearPending() const { return FPeakClear; }

    bool Running() const { return FRunning; }
    uint8_t Status() const { return FStatus; }
    bool Connected() const { return FConnected; }
    int WatchState() const { return FWatch; }
    uint8_t PendingButton() const { return FBtnSel; }
    const SampleHistory& History() const { return FHistory; }
    const ChartAxis& Axis() const { return FAxis; }
    int Samples() const { return FSamples; }
    const RSensorLog& Gas() const { return FGas; }
    // The sensor information read last in this run, if any.
    const std::optional<RSGDSensorInform>& SensorInfo() const { return FInfo; }

    // Statuses that end a run: 1-6, 8, 9 (bridge library), 161 (port), 252-255 (discovery).
    static bool IsFatal(uint8_t status);

  private:
    enum class Resume { None, AfterRequest, AfterWatch };

    void Finish();
    void EndFatal();
    uint8_t LinkReady();
    void RunGasCommand(uint8_t code);
    void StartRefresh(const QString& message, CalColour colour, Resume resume);
    void CompleteRefresh();
    void WatchStep(TimePoint now);
    void LinkStep();
    void ShowSample(double seconds);
    uint8_t ReadSensorInfo();
    void ClearPeak();
    void Message(const QString& text, CalColour colour);
    std::optional<TimePoint> NextDue() const;
    double Seconds(TimePoint from, TimePoint to) const;

    TComSGD& FLink;
    GasRunTimings FTimings;
    TGasLogFile* FLog = nullptr;
    uint8_t FIRProd = 3;

    bool FRunning = false;
    bool FLogStart = false;
    bool FInPass = false;
    uint8_t FBtnSel = 0;
    uint8_t FStatus = 0;
    bool FConnected = false;
    RSensorLog FGas{}, FBattery{}, FTemperature{};
    uint8_t FShownStatus = 0; // the gas status of the last sample shown
    SampleHistory FHistory;
    ChartAxis FAxis;
    int FSamples = 0;
    TimePoint FRunStart{}, FNextRead{}, FNextLink{};
    int FWatch = 0;
    TimePoint FCalStart{};

    // The sensor information: read after the sample that is due once infoInterval has
    // passed, so the samples keep their time; a peak clear asked for.
    TimePoint FNextInfo{};
    bool FPeakClear = false;
    std::optional<RSGDSensorInform> FInfo;

    // A calibration value refresh waiting for its pause after the session end.
    bool FRefreshPending = false;
    TimePoint FRefreshDue{};
    QString FRefreshMessage;
    CalColour FRefreshColour = CalColour::Black;
    Resume FResume = Resume::None;

    // The fleet record of the run: the detector of the start check, when the run began.
    bool FFleetPending = false;
    RSGDIdenty FFleetIdentity{};
    QDateTime FFleetStart;
};
