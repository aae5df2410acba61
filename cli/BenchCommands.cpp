// sgdtool bench: bench mode without a window, on every cradle at once (each cp210x bridge
// found and each --port path, a worker each). On each cradle it waits for a detector, runs
// the chosen steps on it, prints its result line (starting with the cradle's name when there
// are several), waits until it is taken away, and takes the next, until --count detectors in
// all were seen or SIGINT / SIGTERM / a closed output (each worker ends after its current
// detector).
// Exit status 0 when every detector was done, 1 when one failed, 2 for a command line or a
// profile that cannot be used (nothing opened then), kExitFileNotWritten when every detector
// was done but a summary row could not be written.

#include "BenchCradles.h"
#include "BenchMode.h"
#include "Profile.h"
#include "StUtils.h"
#include "TerminalText.h"
#include "Tool.h"

#include <QFileInfo>
#include <mutex>

namespace {

struct BenchArgs {
    QString profile, eventLog, summary;
    int count = 0;     // 0: until interrupted
    bool bump = false; // --bump-test
};

// Parses the arguments; the fault as one line, empty when they are sound.
QString parse(const QStringList& args, BenchArgs& b) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--bump-test")) {
            b.bump = true;
            continue;
        }
        const bool takesValue = a == QLatin1String("--profile") ||
                                a == QLatin1String("--event-log") ||
                                a == QLatin1String("--summary") || a == QLatin1String("--count");
        if (!takesValue) return QStringLiteral("bench: unexpected argument ") + a;
        if (i + 1 >= args.size() || args[i + 1].isEmpty())
            return QStringLiteral("bench: %1 needs a value").arg(a);
        const QString& v = args[++i];
        if (a == QLatin1String("--profile")) {
            b.profile = v;
        } else if (a == QLatin1String("--event-log")) {
            b.eventLog = v;
        } else if (a == QLatin1String("--summary")) {
            b.summary = v;
        } else {
            bool ok = false;
            b.count = v.toInt(&ok);
            if (!ok || b.count < 1)
                return QStringLiteral("bench: --count takes a whole number of 1 or more: ") + v;
        }
    }
    if (b.profile.isEmpty() && b.eventLog.isEmpty() && !b.bump)
        return QStringLiteral("bench needs --profile FILE, --event-log DIR or --bump-test");
    return {};
}

QString check(const QStringList& args) {
    BenchArgs b;
    QString fault = parse(args, b);
    if (!fault.isEmpty()) return fault;
    Profile profile;
    if (!b.profile.isEmpty() && !LoadProfile(b.profile, profile, fault)) return fault;
    return {};
}

QString stepWord(const BenchStepResult& s) {
    return BenchOutcomeWord(s.outcome).isEmpty() ? QStringLiteral("-")
                                                 : BenchOutcomeWord(s.outcome);
}

// The result line of a detector; with several cradles it starts with the cradle's name.
QString resultLine(const BenchResult& r) {
    QString line = QStringLiteral("serial=%1 result=%2 identity=%3 profile=%4 event-log=%5")
                       .arg(r.serial.isEmpty() ? QStringLiteral("-") : TerminalText(r.serial),
                            r.done ? QStringLiteral("done") : QStringLiteral("failed"),
                            stepWord(r.identityStep), stepWord(r.profile), stepWord(r.eventLog));
    if (r.bump.outcome != BenchOutcome::NotChosen)
        line += QStringLiteral(" bump-test=") + stepWord(r.bump);
    if (r.fleet.outcome != BenchOutcome::NotChosen)
        line += QStringLiteral(" fleet=") + stepWord(r.fleet);
    if (!r.eventLogFile.isEmpty()) line += QStringLiteral(" file=") + TerminalText(r.eventLogFile);
    if (!r.done) line += QStringLiteral(" reason=") + TerminalText(r.reason);
    return line;
}

int bench(Tool& tool, const QStringList& args) {
    BenchArgs b;
    parse(args, b); // checked before
    BenchOptions options;
    QString error;
    if (!b.profile.isEmpty()) {
        options.applyProfile = true;
        options.profileName = QFileInfo(b.profile).fileName();
        if (!LoadProfile(b.profile, options.profile, error)) { // changed since the check
            err(QStringLiteral("sgdtool: ") + error);
            return 2;
        }
    }
    options.saveEventLog = !b.eventLog.isEmpty();
    options.eventLogFolder = b.eventLog;
    options.summaryFile = b.summary;
    options.bumpTest = b.bump;
    options.bumpTolerance = ReadBumpTolerance();

    // Every cp210x bridge found and every --port path is a cradle with a worker of its own.
    const std::vector<CradlePort> cradles = ChooseCradles();
    if (cradles.empty()) {
        err(FailureText(stNoBridge));
        return stNoBridge;
    }
    // The workflows record each detector in the fleet history, each worker through its own
    // connection; the run says whether the records got there.
    options.record = FleetRecorder() != nullptr && tool.openFleet != nullptr;
    BenchCradles run(cradles, options);
    run.openFleet = tool.openFleet;
    run.limit = b.count;

    // Lines come from the workers' threads: one whole line at a time. With several cradles
    // each starts with the cradle's name.
    std::mutex printing;
    const bool several = cradles.size() > 1;
    const auto prefix = [&](int cradle) {
        return several ? TerminalText(run.Cradle(cradle).name) + QStringLiteral(": ") : QString();
    };
    bool summaryFailed = false;
    QString shownSummaryError;
    std::vector<BenchCradleView> shown(cradles.size());
    if (tool.link.OnRead) // --trace: each cradle's frames, named when there are several
        run.trace = [&](int cradle, const QString& line) {
            const std::lock_guard<std::mutex> guard(printing);
            err(prefix(cradle) + line);
        };
    run.result = [&](int cradle, const BenchResult& r) {
        const std::lock_guard<std::mutex> guard(printing);
        out(prefix(cradle) + resultLine(r));
    };
    run.changed = [&](int cradle) {
        const BenchCradleView v = run.View(cradle);
        const std::lock_guard<std::mutex> guard(printing);
        BenchCradleView& before = shown[size_t(cradle)];
        if (v.unplugged && !before.unplugged)
            err(prefix(cradle) + QStringLiteral("the cradle is not plugged in; watching for it"));
        else if (v.state != before.state && v.state == BenchRun::State::Waiting)
            err(prefix(cradle) + QStringLiteral("waiting for a detector on the cradle"));
        if (v.state != before.state && v.state == BenchRun::State::Removal && !run.StopRequested())
            err(prefix(cradle) + QStringLiteral("take the detector away"));
        before = v;
        const QString summaryError = run.SummaryError();
        if (summaryError != shownSummaryError) {
            shownSummaryError = summaryError;
            summaryFailed = true;
            err(QStringLiteral("sgdtool: the summary row was not written: ") + summaryError);
        }
    };
    error = run.Begin();
    if (!error.isEmpty()) {
        err(QStringLiteral("sgdtool: ") + error);
        return 2;
    }
    CatchInterrupts();
    // Ctrl+C, SIGTERM, or nobody left to read the result lines: every worker ends after its
    // current detector. Looked at a few times a second; the workers sleep meanwhile.
    while (!run.Wait(std::chrono::milliseconds(200)))
        if (!run.StopRequested() && (Interrupted() || OutputClosed())) run.RequestStop();
    if (const QString fleetError = run.FleetError(); !fleetError.isEmpty())
        err(QStringLiteral("fleet: ") + fleetError.trimmed());
    out(QStringLiteral("done=%1 failed=%2").arg(run.DoneCount()).arg(run.FailedCount()));
    if (run.FailedCount() > 0) return 1;
    // Every detector done, but the summary misses a row: the session's record is not whole.
    if (summaryFailed || !run.SummaryError().isEmpty()) {
        err(QStringLiteral("sgdtool: the summary %1 misses rows").arg(b.summary));
        return kExitFileNotWritten;
    }
    return 0;
}

} // namespace

std::vector<Command> BenchCommands() {
    Command c;
    c.name = QStringLiteral("bench");
    c.usage = QStringLiteral(
        "bench [--profile FILE] [--event-log DIR] [--summary FILE] [--count N] [--bump-test]\n"
        "                           bench mode on every cradle at once (each bridge and --port):"
        "\n"
        "                           every detector placed on a cradle gets the profile\n"
        "                           (written and verified) and its event log saved; Ctrl+C "
        "ends after\n"
        "                           the current detector; --bump-test adds a bump test");
    c.check = check;
    c.run = bench;
    c.opensLink = false;
    return {c};
}
