// sgdtool bench: bench mode without a window. Waits for a detector, runs the chosen steps on
// it, prints its result line, waits until it is taken away, and takes the next, until
// --count detectors were seen or SIGINT / SIGTERM (which ends after the current detector).
// Exit status 0 when every detector was done, 1 when one failed, 2 for a command line or a
// profile that cannot be used (nothing opened then), kExitFileNotWritten when every detector
// was done but a summary row could not be written.

#include "BenchMode.h"
#include "Profile.h"
#include "StUtils.h"
#include "TerminalText.h"
#include "Tool.h"

#include <QFileInfo>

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

void printResult(const BenchResult& r) {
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
    out(line);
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

    // The workflows record each detector in the fleet history; the run says whether it got there.
    options.record = FleetRecorder() != nullptr;
    BenchRun run(tool.link, options);
    run.record = BenchFleetStep;
    run.result = [&](const BenchResult& r) {
        printResult(r);
        if (b.count > 0 && run.DoneCount() + run.FailedCount() >= b.count) run.RequestStop();
    };
    QString shownSummaryError;
    bool summaryFailed = false;
    BenchRun::State shown = BenchRun::State::Idle;
    run.changed = [&] {
        if (run.CurrentState() != shown && run.CurrentState() == BenchRun::State::Waiting)
            err(QStringLiteral("waiting for a detector on the cradle"));
        if (run.CurrentState() != shown && run.CurrentState() == BenchRun::State::Removal &&
            !run.StopRequested())
            err(QStringLiteral("take the detector away"));
        shown = run.CurrentState();
        if (run.SummaryError() != shownSummaryError) {
            shownSummaryError = run.SummaryError();
            summaryFailed = true;
            err(QStringLiteral("sgdtool: the summary row was not written: ") + shownSummaryError);
        }
    };
    error = run.Begin();
    if (!error.isEmpty()) {
        err(QStringLiteral("sgdtool: ") + error);
        return 2;
    }
    CatchInterrupts();
    while (const std::optional<BenchRun::TimePoint> next = run.Step()) {
        // Ctrl+C, or nobody left to read the result lines: end after the current detector.
        if (Interrupted() || OutputClosed()) {
            run.RequestStop();
            continue;
        }
        // At most a pause late for a signal: the run then ends at its next step.
        SleepUntil(*next);
    }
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
        "                           bench mode: every detector placed on the cradle gets the "
        "profile\n"
        "                           (written and verified) and its event log saved; Ctrl+C "
        "ends after\n"
        "                           the current detector; --bump-test adds a bump test");
    c.check = check;
    c.run = bench;
    c.opensLink = false;
    return {c};
}
