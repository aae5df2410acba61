#pragma once
// Bench mode without widgets: a batch of detectors set up one after another, the technician
// only placing and taking away detectors. The bench window, sgdtool bench and the tests run
// the same state machine.
//
// For each detector: wait until one answers the handshake (an attempt, then a pause, and
// again), check its identity (a detector of another product is refused with 146 and gets
// nothing but the handshake and the identity request), then run the chosen steps in order,
// each only while everything before it succeeded:
//   1. apply the profile: read the configuration, put the profile's values in (refused when
//      outside the sensor's range: nothing is written), write, read back and compare; the
//      span gas of a profile follows with its own verified change;
//   2. save the event log report in a folder, under the name the main window proposes;
//   3. record in the fleet history (a hook; the record runs for failed detectors as well,
//      since the history keeps failures too).
// An optional bump test (BumpTest.h) runs as the last step of a detector that passed the
// others: its verdict is stored in the detector and the fleet history and in bumptests.csv;
// a failed bump test fails the detector with its reason.
// Then the result (serial number, what was done, done or failed with the reason) and the
// wait until the detector is taken away: now and then a handshake and the identity request
// (no session end, nothing else), and only a whole attempt without any answer (or the cradle
// gone) counts as taken away. So a detector that stays on the cradle is done exactly once,
// and one placed again (after a failure, or on purpose) is done again. A detector of another
// serial number (or product) answering there is a new one, however fast it was swapped; the
// same one put back within an attempt is not seen to have left.
//
// The machine is driven from outside: Step() does one piece (one handshake attempt, or one
// step of a detector) and returns when it next needs to run. The window calls it from a
// single-shot timer and stays painted between the pieces (and, during a handshake attempt,
// through the link's idle hook); sgdtool sleeps until then; nothing spins while waiting.
//
// Stop: while waiting it ends at the next Step; during a detector's steps it ends after that
// detector's result, without waiting for the detector to be taken away.
//
// Session summary: one CSV row per detector, appended as soon as its result is known (one
// write on a descriptor opened for appending, cut back when short, so a row is whole or
// absent). UTF-8, "," between fields, a header line, the same columns in every language:
//   time,serial,identity,profile,event_log,fleet,result,reason,event_log_file
// with the step columns "done", "failed", "skipped" (chosen, but an earlier step failed) or
// empty (not chosen), and the result "done" or "failed".

#include "BumpTest.h"
#include "DeviceWorkflows.h"
#include "GlobalUtils.h"
#include "Profile.h"
#include "SGDComms.h"
#include "WriteVerify.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How the waits of bench mode are paced. Tests and benchmarks shorten them.
struct BenchTimings {
    float attemptSeconds = 0.25f;                // one handshake attempt (about 240 frames)
    std::chrono::milliseconds pause{750};        // between attempts while the cradle is empty
    std::chrono::milliseconds removalPause{500}; // between the checks for a detector taken away
    float reopenSeconds = 5.0f;                  // reopening the link within a detector's steps
    // A cradle still empty after this many attempts in a row is then tried only every
    // calmPause (several cradles: their handshakes together stay calm); 0: never.
    int calmAfter = 0;
    std::chrono::milliseconds calmPause{750};
};

// What bench mode does with each detector.
struct BenchOptions {
    bool applyProfile = false;
    Profile profile;
    QString profileName; // the profile file's name, for the fleet record
    bool saveEventLog = false;
    QString eventLogFolder;
    bool record = false;   // record in the fleet history (when the hook is set)
    bool bumpTest = false; // a bump test with the detector's span gas
    int bumpTolerance = 50;
    BumpTimings bumpTimings;
    QString summaryFile; // the session summary; empty for none
};

enum class BenchOutcome { NotChosen, Done, Failed, Skipped };

// One step's outcome: for Done what was done (a file name, the texts of the result), for
// Failed why.
struct BenchStepResult {
    BenchOutcome outcome = BenchOutcome::NotChosen;
    QString text;
};

struct BenchResult {
    QDateTime time; // local time the detector's steps ended
    RSGDIdenty identity{};
    QString serial; // from the identity; empty when the detector did not identify itself
    bool done = false;
    // The failing exchange's status (146 another product, kVerifyMismatch a value stored
    // otherwise, ...); 0 when done, and for a failure without one (a refused profile, a file).
    uint8_t status = 0;
    QString reason; // why it failed; empty when done
    BenchStepResult identityStep, profile, eventLog, fleet;
    BenchStepResult bump; // the bump test: "PASS", or failed with its reason
    // Details for the fleet history: the blocks before the write and as read back, the event
    // memory as read, and which of them are valid.
    RSGDCFG before{}, after{};
    bool beforeValid = false, afterValid = false;
    std::vector<WriteMismatch> mismatches;
    RCommBuf eventMemory{};
    bool eventMemoryValid = false;
    QString eventLogFile; // the report written; empty when none
};

// The summary file: header and rows.
QString BenchSummaryHeader();
QString BenchSummaryRow(const BenchResult& r);
// Appends a row (and the header first when the file is new or empty). Empty on success,
// else the file name and the system's error text.
QString AppendBenchSummary(const QString& path, const BenchResult& r);
// The word of an outcome in the summary: "done", "failed", "skipped" or "".
QString BenchOutcomeWord(BenchOutcome o);
// The reason of a failed status: the lines of the status's message box and the code, e.g.
// "This device is not a nolva SG detector. (146)".
QString BenchStatusReason(uint8_t status);

class BenchRun {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    enum class State {
        Idle,    // before Begin and after the end
        Waiting, // for a detector to answer
        Working, // a detector's steps run: the window must not close
        Removal, // the result is shown; waiting for the detector to be taken away
    };

    BenchRun(TComSGD& link, BenchOptions options, BenchTimings timings = {});
    // A run left in the middle of a detector's steps keeps that detector's result (failed,
    // cancelled) in the summary and the fleet history; the link is closed.
    ~BenchRun();

    // Told after every change of state, counter or waiting reason.
    std::function<void()> changed;
    // Told of each detector's result (after its summary row).
    std::function<void(const BenchResult&)> result;
    // The fleet history record of a detector (the lead's hook); runs when options.record is
    // set, after the link was closed.
    std::function<BenchStepResult(const BenchResult&)> record;
    // Asked before a detector that answered gets its steps (a limit shared by several
    // cradles); false: that detector is left alone and the run ends.
    std::function<bool()> mayStart;
    // The pause of the span gas change (seconds); unset: a plain sleep.
    std::function<void(float)> pause;
    // The clocks: the monotonic one for the waits, the wall clock for the times written.
    std::function<TimePoint()> clock = [] { return Clock::now(); };
    std::function<QDateTime()> wallClock = [] { return QDateTime::currentDateTime(); };

    // Checks the options (a profile step needs a profile, the event log a folder that
    // exists, the summary a file that can be appended to) and starts waiting. Empty on
    // success, else what is wrong; nothing was sent then.
    QString Begin();
    // One piece of work; the moment of the next, or nothing once the run has ended (the link
    // is closed then). A call from inside a piece (a window painting during a handshake)
    // does nothing and returns the moment the piece was due.
    std::optional<TimePoint> Step();
    // Stop: now when no detector's steps run, else after its result.
    void RequestStop() { FStopRequested = true; }

    State CurrentState() const { return FState; }
    bool Running() const { return FState != State::Idle; }
    bool Busy() const { return FState == State::Working; }
    bool StopRequested() const { return FStopRequested; }
    bool InStep() const { return FInStep; }
    int DoneCount() const { return FDone; }
    int FailedCount() const { return FFailed; }
    // The status of the last attempt while waiting (0 before the first).
    uint8_t WaitStatus() const { return FWaitStatus; }
    // The text of a port that could not be opened at the last attempt; empty otherwise.
    const QString& WaitError() const { return FWaitError; }
    // The last detector's result (also while the next one is waited for).
    const std::optional<BenchResult>& LastResult() const { return FLast; }
    // The serial of the detector whose steps run (empty before its identity was read).
    const QString& CurrentSerial() const { return FCurrent.serial; }
    // The name of the step that runs now (its caption in the window); empty when none.
    QString CurrentStep() const;
    // The last summary row that could not be written (file and error); empty when all were.
    const QString& SummaryError() const { return FSummaryError; }
    const BenchOptions& Options() const { return FOptions; }

  private:
    enum class Phase { Identity, Profile, SpanGas, EventLog, Finish, Bump };

    void Changed();
    // Opens the link with one handshake attempt; a port that cannot be opened is 161.
    uint8_t Attempt(float seconds, QString* error);
    void WaitStep();
    void RemovalStep();
    // A detector answered on the open link: its steps begin now (or the run ends when
    // mayStart refuses it; false then).
    bool StartDetector();
    void WorkStep();
    void Fail(BenchStepResult& step, uint8_t status, const QString& reason);
    void SkipRest();
    // One pass of the bump test step.
    void BumpStep();
    void Finish();
    uint8_t EnsureOpen();

    TComSGD& FLink;
    DeviceSession FSession;
    BenchOptions FOptions;
    BenchTimings FTimings;

    State FState = State::Idle;
    Phase FPhase = Phase::Identity;
    bool FStopRequested = false;
    bool FInStep = false;
    bool FLinkOpen = false;
    uint8_t FLastStatus = 0; // the status the link is closed with
    TimePoint FNext{};
    int FDone = 0, FFailed = 0;
    uint8_t FWaitStatus = 0;
    int FSilentChecks = 0;  // removal checks in a row the cradle stayed silent
    int FEmptyAttempts = 0; // attempts in a row that found the cradle empty
    QString FWaitError;
    BenchResult FCurrent;
    RSGDCFG FCfg{};
    std::optional<BenchResult> FLast;
    std::unique_ptr<TBumpTest> FBump;
    QString FSummaryError;
};

// The fleet history step: the detector's exchanges were recorded by the workflows themselves
// (read, write, event log); this says whether those records reached the fleet database or
// wait in the local spool (done), or are held only in memory because not even the spool
// could take them (failed: they are lost when the program ends). Skipped when no fleet
// history is kept.
BenchStepResult BenchFleetStep(const BenchResult& result);
