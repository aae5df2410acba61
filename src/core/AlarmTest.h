#pragma once
// The alarm test by simulation without widgets, so that the alarm test window, sgdtool
// alarm-test and the tests run the same state machine.
//
// The test: the identity (product 1) and the gas block (its high alarm), simulation on
// (index 1), a simulated gas value above the high alarm (index 4, in tenths; by default the
// high alarm + 10 %), then one reading a second until the detector reports its high alarm
// (alarm bit 3) or the watch time passes; after a high alarm the technician is asked through
// the dialog interface whether the buzzer, the light and the vibration work; then
// simulation off (index 3).
//
// A detector left showing simulated gas is a safety fault, so once the first simulation
// frame may have reached the detector, simulation off is sent on every way out: a verdict,
// a time-out, Cancel, a close, a link failure, an interrupt, and the owner going away
// (Abandon, also from the destructor). After a link failure the link is made again and off
// is sent, retried on the monotonic clock for up to offRetry (30 s); each try is one Step,
// so a window stays painted and nothing spins between the tries. When off cannot be
// confirmed, the outcome says so (OffConfirmed false) and the caller shows that the
// detector may still show simulated gas and must be switched off and on.
//
// Driven like the other runs: Step() does at most one stage (an exchange or a short group of
// them, or the question) and returns the moment it next needs to run; nothing once ended.
// The link stays open from Begin to the end of the run.

#include "Dialogs.h"
#include "GlobalUtils.h"
#include "SGDComms.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

using AlarmClock = std::chrono::steady_clock;
using AlarmTime = AlarmClock::time_point;

// The simulation indexes of WriteSimulData the test sends.
inline constexpr int kSimulationOn = 1;
inline constexpr int kSimulationOff = 3;
inline constexpr int kSimulationGas = 4; // a gas value, in tenths
// The high alarm bit of a reading's alarm byte.
inline constexpr uint8_t kHighAlarmBit = 0x08;
// The largest simulated value: the reading is a signed 16-bit number of tenths.
inline constexpr int kAlarmTestMaxTenths = 32767;

struct AlarmTestTimings {
    std::chrono::milliseconds poll{1000};      // between two readings
    std::chrono::milliseconds watch{10000};    // the longest wait for the high alarm
    std::chrono::milliseconds offRetry{30000}; // how long off is retried after a failure
    std::chrono::milliseconds offPause{500};   // between two tries of off
    float connectTimeout = 5.0f;               // seconds of one handshake
};

// The stages of a run.
enum class AlarmStage {
    Idle,      // not started
    Watching,  // simulation on, readings until the high alarm or the watch time
    Asking,    // the high alarm came: the question is due
    SwitchOff, // simulation off is due (and retried after a failure)
    Done,      // ended; the outcome holds
};

// How a run ended (or, while switching off, why it is switching off).
enum class AlarmEnd {
    None,
    Verdict,     // the high alarm came and the technician answered
    NoAlarm,     // the watch time passed without the high alarm
    Cancel,      // Cancel
    Close,       // the window was closed
    LinkFailure, // an exchange failed during the run
    Interrupt,   // Ctrl+C or SIGTERM (sgdtool)
    Abandoned,   // the owner went away part-way (window destroyed, program quit)
    StartFailed, // the start failed before any simulation frame was sent
    Refused,     // the simulated value is not above the high alarm: nothing simulated
};

// The English word of an end, for sgdtool's output and the fleet record.
QString AlarmEndWord(AlarmEnd end);

struct AlarmOutcome {
    AlarmEnd end = AlarmEnd::None;
    uint8_t status = 0;       // the first failing exchange's status, 0 when none failed
    bool alarmRaised = false; // the detector reported its high alarm
    double alarmSeconds = 0;  // after how long (seconds from simulation on)
    // The technician's answer; nothing when the question was not asked.
    std::optional<bool> confirmed;
    bool simulationSent = false; // a simulation frame may have reached the detector
    bool offConfirmed = false;   // the detector acknowledged simulation off
    int highAlarmTenths = 0;     // the detector's high alarm
    int valueTenths = 0;         // the simulated value
    RSGDIdenty identity{};

    // Simulated gas may still show: something was simulated and off was not acknowledged.
    bool MayStillSimulate() const { return simulationSent && !offConfirmed; }
    // The test passed: high alarm, confirmed (or not asked), and simulation off.
    bool Passed() const {
        return alarmRaised && confirmed.value_or(true) && offConfirmed && status == 0;
    }
};

// The simulated value for a high alarm: 10 % above it, rounded up, at least one tenth above,
// at most kAlarmTestMaxTenths.
int DefaultAlarmTestTenths(int highAlarmTenths);

class TAlarmTest {
  public:
    TAlarmTest(TComSGD& link, IDialogs& dialogs, AlarmTestTimings timings = {});
    // A run still going is abandoned (see Abandon).
    ~TAlarmTest();
    TAlarmTest(const TAlarmTest&) = delete;
    TAlarmTest& operator=(const TAlarmTest&) = delete;

    // The clock of the run's timing, and the pause between two tries of off while the owner
    // goes away (Abandon). Tests replace them.
    std::function<AlarmTime()> clock = [] { return AlarmClock::now(); };
    std::function<void(AlarmTime until)> sleepUntil;
    // Whether the technician is asked after a high alarm (sgdtool without a terminal: no).
    bool ask = true;

    // Told of each reading shown, and whenever the stage or the outcome changed.
    std::function<void(const RSensorLog& reading, double seconds)> OnReading;
    std::function<void()> OnChange;
    // Told once when the run has ended (after the fleet record).
    std::function<void(const AlarmOutcome&)> OnFinished;

    // Opens the link, reads the identity and the high alarm, and switches simulation on with
    // the simulated value (`valueTenths`, or nothing for DefaultAlarmTestTenths). True when the run
    // goes on (call Step); false when it ended already (a failed start or a refused value; the link
    // is closed then).
    bool Begin(std::optional<int> valueTenths = std::nullopt);
    // One stage; the moment of the next, or nothing once the run has ended (the link is
    // closed, the fleet record written). A call made from inside a stage (a window
    // painting during the question or a handshake) does nothing and returns the next due
    // moment.
    std::optional<AlarmTime> Step();
    // Cancel, a close of the window, an interrupt: the run goes on to switch simulation off
    // at the next Step. Nothing once it is switching off or has ended.
    void RequestEnd(AlarmEnd why);
    // The owner goes away: simulation off is sent now, after a link failure retried for up to
    // offRetry, sleeping between the tries; the events are no longer called. Nothing when
    // no run is going.
    void Abandon();

    AlarmStage Stage() const { return FStage; }
    bool Running() const { return FStage != AlarmStage::Idle && FStage != AlarmStage::Done; }
    const AlarmOutcome& Outcome() const { return FOutcome; }
    // Seconds since simulation on.
    double Elapsed() const;
    const AlarmTestTimings& Timings() const { return FTimings; }

  private:
    void Changed();
    void StartSwitchOff(AlarmEnd why, uint8_t failure);
    std::optional<AlarmTime> WatchStep(AlarmTime now);
    std::optional<AlarmTime> AskStep(AlarmTime now);
    std::optional<AlarmTime> OffStep(AlarmTime now);
    uint8_t Reconnect();
    void Finish();

    TComSGD& FLink;
    IDialogs& FDialogs;
    AlarmTestTimings FTimings;
    AlarmStage FStage = AlarmStage::Idle;
    AlarmOutcome FOutcome;
    bool FInStep = false;
    bool FReconnect = false;    // the next try of off makes the link again first
    bool FPortOpen = false;     // the port is open (a port error closes it)
    bool FIdentityRead = false; // the run read the detector's identity
    AlarmEnd FRequested = AlarmEnd::None;
    AlarmTime FSimStart{}, FNextRead{}, FOffStart{}, FNextOff{};
};
