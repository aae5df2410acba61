// Bench mode over several cradles: a worker thread per cradle (BenchCradles.h).

#include "BenchCradles.h"

#include "FleetStore.h"
#include "SGDComms.h"

#include <QStringList>

// An empty choice takes every cradle; otherwise a cradle is kept when its name or device is
// listed, in the discovered order, and listed names that match nothing are dropped.
std::vector<CradlePort> ChooseCradles(const QStringList& chosen) {
    std::vector<CradlePort> all = CradlePorts();
    if (chosen.isEmpty()) return all;
    std::vector<CradlePort> picked;
    for (const CradlePort& c : all)
        if (chosen.contains(c.name) || chosen.contains(c.device)) picked.push_back(c);
    return picked;
}

BenchTimings CalmTimings(BenchTimings timings, int cradles) {
    using std::chrono::milliseconds;
    // Only a default pause, an unset calmAfter and more than two cradles are changed: 3 cradles
    // give 1250 ms, 8 give 3750 capped at 3000 ms, never below pause.
    if (timings.pause != BenchTimings{}.pause || timings.calmAfter != 0 || cradles <= 2)
        return timings;
    timings.calmAfter = 4;
    timings.calmPause =
        std::max(timings.pause, std::min(milliseconds(500 * cradles - 250), milliseconds(3000)));
    return timings;
}

BenchCradles::BenchCradles(std::vector<CradlePort> cradles, BenchOptions options,
                           BenchTimings timings)
    : FCradles(std::move(cradles)), FOptions(std::move(options)),
      FTimings(CalmTimings(timings, int(FCradles.size()))) {
    FViews.resize(FCradles.size());
    for (size_t i = 0; i < FCradles.size(); ++i)
        FViews[i].name = FCradles[i].name;
}

BenchCradles::~BenchCradles() {
    // Threads are stopped and joined before the members they use are destroyed.
    RequestStop();
    for (std::thread& t : FThreads)
        if (t.joinable()) t.join();
}

QString BenchCradles::Begin() {
    // A second Begin starts no more threads.
    if (!FThreads.empty()) return QString();
    {
        // The options are checked once, here; a run that never steps sends nothing.
        TComSGD unused;
        BenchRun check(unused, FOptions, FTimings);
        const QString error = check.Begin();
        if (!error.isEmpty()) return error;
    }
    FStop = false;
    // Set before the threads start, so Wait and the last-thread test see the full count.
    FRunning = int(FCradles.size());
    for (int i = 0; i < int(FCradles.size()); ++i)
        FThreads.emplace_back([this, i] { Work(i); });
    // With no cradles no worker will report the end, so it is reported here.
    if (FCradles.empty() && finished) finished();
    return QString();
}

void BenchCradles::RequestStop() {
    {
        // Set under the lock so a worker between its wait check and its sleep cannot miss the
        // wake.
        const std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
    }
    FWake.notify_all();
}

bool BenchCradles::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(FLock);
    // True when every worker has ended within the timeout.
    return FWake.wait_for(guard, timeout, [this] { return FRunning.load() == 0; });
}

BenchCradleView BenchCradles::View(int i) const {
    const std::lock_guard<std::mutex> guard(FLock);
    // A copy taken under the lock; an index outside the cradles throws.
    return FViews.at(size_t(i));
}

bool BenchCradles::Busy() const {
    const std::lock_guard<std::mutex> guard(FLock);
    for (const BenchCradleView& v : FViews)
        if (v.state == BenchRun::State::Working) return true;
    return false;
}

QString BenchCradles::SummaryError() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FSummaryError;
}

QString BenchCradles::FleetError() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FFleetError;
}

void BenchCradles::Publish(int index, const BenchRun& run) {
    {
        const std::lock_guard<std::mutex> guard(FLock);
        BenchCradleView& v = FViews[size_t(index)];
        v.state = run.CurrentState();
        v.serial = run.Busy() ? run.CurrentSerial() : QString();
        v.step = run.CurrentStep();
        v.last = run.LastResult();
        v.waitStatus = run.WaitStatus();
        v.waitError = run.WaitError();
        // Unplugged: no bridge while waiting for a detector or for its removal.
        v.unplugged =
            run.WaitStatus() == stNoBridge && (run.CurrentState() == BenchRun::State::Waiting ||
                                               run.CurrentState() == BenchRun::State::Removal);
        v.done = run.DoneCount();
        v.failed = run.FailedCount();
        // The latest non-empty summary error wins.
        if (!run.SummaryError().isEmpty()) FSummaryError = run.SummaryError();
    }
    // Called outside the lock so a handler may call View without deadlock.
    if (changed) changed(index);
}

void BenchCradles::Work(int index) {
    const CradlePort& cradle = FCradles[size_t(index)];
    TComSGD link;
    link.BindCradle(cradle.device, cradle.key);
    if (trace)
        link.OnRead = [this, index](const QDateTime&, const QString& line) { trace(index, line); };

    // This thread's own fleet connection, opened and closed here.
    std::unique_ptr<FleetStore> fleet;
    if (openFleet && FOptions.record) {
        QString error;
        fleet = openFleet(error);
        // A cradle whose store cannot be opened adds one line to the fleet error and runs without
        // recording.
        if (!fleet) {
            const std::lock_guard<std::mutex> guard(FLock);
            FFleetError += cradle.name + QStringLiteral(": ") + error + QLatin1Char('\n');
        }
    }
    // Set for this thread only, and cleared before the store is destroyed.
    SetThreadFleetRecorder(fleet.get());

    {
        BenchOptions options = FOptions;
        options.record = FOptions.record && fleet != nullptr;
        BenchRun run(link, options, FTimings);
        run.record = BenchFleetStep;
        run.pause = pause;
        run.mayStart = [this] {
            // Each start claims one of limit slots by compare-exchange, so with limit 5 and three
            // cradles at most five detectors start in all; limit 0 or below means no limit.
            if (FStop.load()) return false;
            if (limit <= 0) return true;
            int started = FStarted.load();
            while (started < limit)
                if (FStarted.compare_exchange_weak(started, started + 1)) return true;
            return false;
        };
        run.result = [this, index, &run](const BenchResult& r) {
            (r.done ? FDone : FFailed).fetch_add(1);
            Publish(index, run);
            if (result) result(index, r);
            // The limit taken and this was the last detector of it: the others end now.
            if (limit > 0 && FDone.load() + FFailed.load() >= limit) RequestStop();
        };
        run.changed = [this, index, &run] { Publish(index, run); };
        run.Begin();
        while (const std::optional<BenchRun::TimePoint> next = run.Step()) {
            // After a stop the run is stepped again at once, without sleeping, so it can wind
            // down.
            if (FStop.load()) {
                run.RequestStop();
                continue;
            }
            // Sleeps until the next piece, woken early by Stop.
            std::unique_lock<std::mutex> guard(FLock);
            FWake.wait_until(guard, *next, [this] { return FStop.load(); });
        }
        Publish(index, run);
    }
    // BenchRun is gone by here, since it lived in the block above.
    SetThreadFleetRecorder(nullptr);
    fleet.reset();
    bool last = false;
    {
        const std::lock_guard<std::mutex> guard(FLock);
        // Decremented under the lock so Wait cannot miss the last change; finished runs on the
        // last worker's thread.
        last = FRunning.fetch_sub(1) == 1;
    }
    FWake.notify_all();
    if (last && finished) finished();
}
