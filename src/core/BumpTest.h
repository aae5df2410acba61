#pragma once
// The bump test without widgets: the detector is shown a known gas and must raise its low
// alarm within a time limit; the verdict is stored in the detector, in the fleet history, in
// bumptests.csv beside the calibration record, and on request in a one-page certificate.
// The bump test window, sgdtool bump-test, bench mode and the tests drive the same code:
// Step(now) does at most one exchange and says when it next needs to run, so nothing spins
// between two readings and tests can run it with a short sample period.
//
// The link is opened once at the start and stays open for the run (one gas reading a
// second, as the gas reading window does); it is closed with the session end on every way
// out: a verdict followed by the wait for the gas to clear, a cancel, a link failure, or an
// owner that goes away part-way.
//
// Decisions:
// - The alarm counts when the detector raises its low alarm (alarm bit 2) or its high alarm
//   (bit 3), since a detector in high alarm is also above its low alarm level.
// - With a concentration (not 0), the peak reading must lie within the tolerance of it. A
//   peak above the band fails at once; a peak still below it when the alarm shows gets one
//   more reading to rise, so the verdict comes at most one sample period after the alarm.
//   An over-range reading is above every band. A concentration of 0 leaves the verdict to
//   the alarm alone.
// - A cancel before the verdict sends no verdict and records nothing anywhere (detector,
//   fleet history, record file). A cancel after the verdict only ends the wait for the gas
//   to clear: the verdict stands.
// - A reading that fails is retried at the next sample after a reconnect; a port error, or
//   a link still down at the time limit, ends the run with the link's status and no verdict.

#include "Dialogs.h"
#include "GlobalUtils.h"
#include "SGDComms.h"
#include "StUtils.h"

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

using BumpClock = std::chrono::steady_clock;
using BumpTime = BumpClock::time_point;

// Timings of a run; tests and benchmarks shorten them.
struct BumpTimings {
    // One second of the run: the time between two gas readings, and the unit of the
    // seconds a run shows and records (a shortened run counts its own seconds).
    std::chrono::milliseconds period{1000};
    std::chrono::milliseconds limit{60000};       // for the alarm to show
    std::chrono::milliseconds clearLimit{120000}; // for the reading to fall after the verdict
    float connectTimeout = 5.0f;                  // seconds of the opening and of a reconnect
};

// The tolerance kept in the settings ([BUMP] TOLERANCE, whole percent, 1 to 100; 50 when
// missing or out of range).
int ReadBumpTolerance();
void WriteBumpTolerance(int percent);

enum class BumpPhase {
    Idle,      // not started, or ended
    Applying,  // "Apply the gas now": waiting for the alarm
    Recording, // the verdict is being stored in the detector
    Removing,  // "Remove the gas": waiting for the reading to fall below the low alarm
};

enum class BumpVerdict { None, Pass, Fail };

// Why a test ended as it did.
enum class BumpReason {
    None,
    Alarm,      // pass: the alarm showed (and the peak lay within the tolerance)
    NoAlarm,    // fail: no alarm within the time limit
    TooHigh,    // fail: the peak lies above the tolerance band
    TooLow,     // fail: the peak lies below the tolerance band
    Cancelled,  // no verdict: cancelled
    LinkFailed, // no verdict: the link failed (see Status)
};

// One gas reading of the run.
struct BumpSample {
    double seconds = 0; // since the start, in seconds of the run (BumpTimings::period)
    int16_t raw = 0;    // mReading
    uint8_t status = 0; // mStatus (its decimals code)
    uint8_t alarm = 0;  // mAlarm
    bool OverRange() const { return raw == 32767; }
    double Value() const; // scaled by the decimals code
};

// What the window shows.
struct BumpView {
    BumpPhase phase = BumpPhase::Idle;
    QString prompt;                 // "Apply the gas now", "Remove the gas", ...
    std::optional<BumpSample> last; // the newest reading
    QString valueText;              // its value ("OL" over range), or empty
    QString alarmText;              // "LOW", "HIGH" or "-"
    QList<QPointF> points;          // (seconds, value) of every reading, for the chart
    int elapsed = 0;                // whole seconds since the start
    BumpVerdict verdict = BumpVerdict::None;
    QString reason;       // the verdict (or the end) in words
    QString stamp;        // the last-bump stamp the detector keeps after the verdict
    QString warning;      // a stamp that did not change, a verdict not stored, ...
    bool cleared = false; // the reading fell back below the low alarm
};

// What a finished test leaves behind (bumptests.csv, the certificate).
struct BumpRecord {
    QDateTime when; // local time of the verdict
    QString serial;
    QString sensor;
    QString firmware;
    QString unit;
    int gasTenths = 0;  // the bump gas concentration; 0: the alarm alone decided
    int tolerance = 50; // percent
    int limitSeconds = 60;
    int lowAlarmTenths = 0;
    std::optional<BumpSample> peak;
    std::optional<double> response; // seconds from the start to the alarm
    QString result;                 // "PASS" or "FAIL"
    BumpReason reason = BumpReason::None;
    uint8_t storeStatus = 0; // the status of the verdict's command (0x46 or 0x45)
    QString stampBefore, stampAfter;
    bool stampChanged = false;
};

// A reading with its decimals and a point, whatever the locale ("OL" over range): the
// record's and sgdtool's form.
QString BumpReadingText(const BumpSample& s);
// "HIGH", "LOW" or "-" for the alarm bits of a reading.
QString BumpAlarmWord(uint8_t alarm);

// The word a record writes for a reason ("alarm", "no alarm", "above tolerance", ...).
QString BumpReasonWord(BumpReason r);
// The reason in the current language.
QString BumpReasonText(BumpReason r);

// ~/.local/share/TARVISK/bumptests.csv, beside calibrations.csv.
QString BumpRecordPath();
QString BumpRecordHeader();
QString BumpRecordLine(const BumpRecord& r);
// One whole line per append, under a lock, the header once (as the calibration record).
// Returns an empty text on success, else what failed with the file name.
QString AppendBumpRecord(const BumpRecord& r, const QString& path = BumpRecordPath());
// The one-page PDF bump certificate, drawn in memory and written whole. Empty on success.
QString WriteBumpCertificate(const QString& fileName, const BumpRecord& r, const QString& fontName);

// Where no technician holds the gas (the demo detector of --demo), the program gives the run
// a hand that puts the gas on the sensor when the run asks for it (the concentration in
// tenths) and takes it away when the run asks for that. Unset for a real cradle.
struct BumpDemoHand {
    std::function<void(int tenths)> apply;
    std::function<void()> remove;
};
void SetBumpDemoHand(BumpDemoHand hand);

class TBumpTest {
  public:
    // `gasTenths`: the bump gas concentration in tenths of the sensor's unit; unset: the
    // detector's span gas; 0: the alarm alone decides. `tolerance` in percent.
    TBumpTest(TComSGD& link, std::optional<int> gasTenths, int tolerance, BumpTimings timings = {});
    // A run still going is abandoned (see Abandon).
    ~TBumpTest();
    TBumpTest(const TBumpTest&) = delete;
    TBumpTest& operator=(const TBumpTest&) = delete;

    // Opens the link, checks the identity (product 1) and reads the gas block. True when the
    // run goes on (drive it with Step); false when it ended at once (Status says why).
    bool Start(BumpTime now);
    // One pass. Returns when it next needs to run, or nothing once the run has ended.
    std::optional<BumpTime> Step(BumpTime now);
    bool Active() const { return FPhase != BumpPhase::Idle; }
    BumpPhase Phase() const { return FPhase; }

    // Before the verdict: ends the run at the next pass, nothing sent or recorded. After it:
    // ends the wait for the gas to clear.
    void Cancel();
    // The owner goes away part-way: as Cancel, at once, the link closed with the session end.
    void Abandon();

    const BumpView& View() const { return FView; }
    std::function<void()> OnChange;
    // Called once per reading (for sgdtool's lines).
    std::function<void(const BumpSample&)> OnSample;

    // The link's status of the run: 0, or the failing step's status.
    uint8_t Status() const { return FStatus; }
    bool Cancelled() const { return FReason == BumpReason::Cancelled; }
    BumpVerdict Verdict() const { return FView.verdict; }
    // The record of the verdict (valid once HasRecord).
    bool HasRecord() const { return FHasRecord; }
    const BumpRecord& Record() const { return FRecord; }
    // Empty, or why the record line could not be appended.
    const QString& RecordError() const { return FRecordError; }
    // Where the record line goes (tests point it elsewhere).
    QString RecordPath = BumpRecordPath();

    const RSGDGasCFG& GasBlock() const { return FGas; }
    const RSGDIdenty& Identity() const { return FIdentity; }
    int GasTenths() const { return FGasTenths; }
    int Tolerance() const { return FTolerance; }

  private:
    uint8_t Read(BumpTime now, BumpSample& s);
    void Judge(bool atLimit);
    void Store(BumpTime now);
    void End(uint8_t status);
    void Changed();
    QString StampOf(uint32_t stamp) const;

    TComSGD& FLink;
    std::optional<int> FGasGiven;
    int FGasTenths = 0;
    int FTolerance = 50;
    BumpTimings FT;
    BumpPhase FPhase = BumpPhase::Idle;
    BumpView FView;
    BumpReason FReason = BumpReason::None;
    uint8_t FStatus = 0;
    uint8_t FLastStatus = 0; // of the last exchange: the session end follows a reply
    bool FConnected = false;
    bool FIdentified = false;
    bool FCancel = false;
    BumpTime FStart{}, FNextRead{}, FClearEnd{};
    std::optional<double> FAlarmAt;
    int FReadsSinceAlarm = 0;
    std::optional<BumpSample> FPeak;
    RSGDIdenty FIdentity{};
    RSGDGasCFG FGas{};
    QDateTime FStartWall;
    BumpRecord FRecord;
    bool FHasRecord = false;
    QString FRecordError;
};
