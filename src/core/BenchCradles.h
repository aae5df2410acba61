#pragma once
// Bench mode over several cradles at once: one worker per cradle, each on a thread of its own
// with its own link bound to that cradle's port (never the main window's remembered port),
// its own fleet connection (a Qt SQL connection belongs to the thread that opened it) and
// its own BenchRun, so every detector gets the same steps as with one cradle. The workers
// share only the counters, the count limit and the summary file (a row appended whole under
// a lock).
//
// A detector placed on any cradle is taken as soon as it answers; a cradle whose port is
// gone (unplugged, or a --port path that does not exist yet) shows so and is watched at the
// calm pace of an empty cradle while the others go on. Stop ends each worker after its
// current detector.
//
// The callbacks run on the worker's thread: a window hands them to its own thread (a queued
// call) and reads the cradle's view there; the view is copied under a lock.

#include "BenchMode.h"
#include "USBtoUART.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class FleetStore;

// What a cradle's panel shows.
struct BenchCradleView {
    QString name;
    BenchRun::State state = BenchRun::State::Idle;
    QString serial;                  // the detector whose steps run; empty otherwise
    QString step;                    // the step that runs now; empty otherwise
    std::optional<BenchResult> last; // the last detector's result on this cradle
    uint8_t waitStatus = 0;          // the last attempt's status while waiting
    QString waitError;               // a port that could not be opened
    bool unplugged = false;          // the cradle's port is not there
    int done = 0, failed = 0;
};

class BenchCradles {
  public:
    // Opens the worker's own connection to the fleet database, on the worker's thread; null
    // (error set) when it cannot be opened: that cradle's detectors are then not recorded.
    using FleetOpener = std::function<std::unique_ptr<FleetStore>(QString& error)>;

    BenchCradles(std::vector<CradlePort> cradles, BenchOptions options, BenchTimings timings = {});
    // Stops every worker (after its current detector) and waits for them.
    ~BenchCradles();
    BenchCradles(const BenchCradles&) = delete;
    BenchCradles& operator=(const BenchCradles&) = delete;

    // Told on the worker's thread: after a change of a cradle's view, and with each result
    // (after its summary row).
    std::function<void(int cradle)> changed;
    std::function<void(int cradle, const BenchResult&)> result;
    // Told once on the last worker's thread when every worker has ended.
    std::function<void()> finished;
    // Set: each worker records in the fleet history through its own connection.
    FleetOpener openFleet;
    // Detectors in all after which the run ends (0: no limit). A detector that answers once
    // the limit is taken is not started.
    int limit = 0;
    // Every line a cradle's link reports (sgdtool --trace), on the worker's thread.
    std::function<void(int cradle, const QString& line)> trace;
    // The span gas change's pause; unset: a plain sleep.
    std::function<void(float)> pause;

    // Checks the options (as BenchRun::Begin; nothing is sent) and starts a worker per cradle.
    // Empty on success, else what is wrong.
    QString Begin();
    // Stop: each worker after its current detector.
    void RequestStop();
    // Waits until every worker has ended; false when `timeout` passed first.
    bool Wait(std::chrono::milliseconds timeout = std::chrono::hours(24 * 365));

    int CradleCount() const { return int(FCradles.size()); }
    const CradlePort& Cradle(int i) const { return FCradles[size_t(i)]; }
    BenchCradleView View(int i) const;
    bool Running() const { return FRunning.load() > 0; }
    // Whether a detector's steps run on any cradle (the window must not close then).
    bool Busy() const;
    bool StopRequested() const { return FStop.load(); }
    int DoneCount() const { return FDone.load(); }
    int FailedCount() const { return FFailed.load(); }
    // The last summary row that could not be written; empty when all were.
    QString SummaryError() const;
    // Fleet connections that could not be opened ("cradle: error"), one a line.
    QString FleetError() const;

  private:
    void Work(int index);
    void Publish(int index, const BenchRun& run);

    std::vector<CradlePort> FCradles;
    BenchOptions FOptions;
    BenchTimings FTimings;
    std::vector<std::thread> FThreads;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::vector<BenchCradleView> FViews;
    QString FSummaryError, FFleetError;
    std::atomic<bool> FStop{false};
    std::atomic<int> FRunning{0};
    std::atomic<int> FStarted{0}; // detectors whose steps began, for the limit
    std::atomic<int> FDone{0}, FFailed{0};
};

// The waits of several cradles: a cradle that stayed empty for four attempts in a row (a few
// seconds; one just emptied is likely given the next detector soon, and is tried at the
// single cradle's pace) is then tried less often, the more cradles there are (0.5 s a cradle
// less a quarter second, at most 3 s), so that all of them together cost about what two
// cradles at the single pace would (about 2 % of a core for four). Timings whose pause is not
// the default (set on purpose, as tests do) are kept.
BenchTimings CalmTimings(BenchTimings timings, int cradles);

// The cradles of a bench: every cp210x bridge found and every extra port, or, when `chosen`
// is not empty, those whose name or device is in it.
std::vector<CradlePort> ChooseCradles(const QStringList& chosen = {});
