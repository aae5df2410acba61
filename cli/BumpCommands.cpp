// sgdtool bump-test: the bump test window's run without a window. One line per gas reading,
// then the verdict, its peak and the seconds to the alarm; Ctrl+C (or a closed output)
// cancels it before the verdict, and then nothing is recorded in the detector.

#include "BumpTest.h"
#include "Language.h"
#include "SpanGas.h"
#include "StUtils.h"
#include "Tool.h"

#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Options of bump-test. An empty gasTenths means the test's own gas value, and an empty tolerance
// means the stored one from ReadBumpTolerance. limit is in test seconds, and secondMs is how many
// milliseconds one test second lasts.
struct BumpArgs {
    std::optional<int> gasTenths;
    int limit = 60;
    std::optional<int> tolerance;
    QString certificate;
    int secondMs = 1000;
};

// True only when the text parses and lies within [lo, hi], both ends included; value is written
// even when the check fails.
bool number(const QString& text, double lo, double hi, double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && value >= lo && value <= hi;
}

// The same check for whole numbers; a text such as 1.5 fails toInt.
bool whole(const QString& text, int lo, int hi, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= lo && value <= hi;
}

// Returns the first fault as one line, or empty when all arguments are sound; an option followed
// by an empty argument counts as missing its value.
QString parseBump(const QStringList& args, BumpArgs& a) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& o = args[i];
        const bool hasValue = i + 1 < args.size() && !args[i + 1].isEmpty();
        if (o == QLatin1String("--gas")) {
            double v = 0;
            if (!hasValue) return QStringLiteral("--gas needs a VALUE");
            if (!number(args[++i], 0, kSpanGasMax, v))
                return QStringLiteral("--gas VALUE must be a number from 0 to %1: ")
                           .arg(kSpanGasMax) +
                       args[i];
            // Kept in tenths: 12.34 gives 123.4, which rounds to 123.
            a.gasTenths = static_cast<int>(std::lround(v * 10.0));
        } else if (o == QLatin1String("--limit")) {
            if (!hasValue) return QStringLiteral("--limit needs a number of seconds");
            // A failed check returns at once, so the out-of-range value left in a.limit is never
            // used.
            if (!whole(args[++i], 1, 3600, a.limit))
                return QStringLiteral("--limit must be whole seconds from 1 to 3600: ") + args[i];
        } else if (o == QLatin1String("--tolerance")) {
            int v = 0;
            if (!hasValue) return QStringLiteral("--tolerance needs a PERCENT");
            if (!whole(args[++i], 1, 100, v))
                return QStringLiteral("--tolerance must be a whole percent from 1 to 100: ") +
                       args[i];
            a.tolerance = v;
        } else if (o == QLatin1String("--certificate")) {
            if (!hasValue) return QStringLiteral("--certificate needs a FILE");
            a.certificate = args[++i];
        } else if (o == QLatin1String("--second-ms")) {
            if (!hasValue) return QStringLiteral("--second-ms needs a number");
            if (!whole(args[++i], 1, 1000, a.secondMs))
                return QStringLiteral("--second-ms must be a number from 1 to 1000: ") + args[i];
        } else {
            return QStringLiteral("unexpected argument: ") + o;
        }
    }
    return {};
}

QString checkBump(const QStringList& args) {
    // Parses into a throwaway to judge the command line before anything runs.
    BumpArgs a;
    return parseBump(args, a);
}

int bumpTest(Tool& tool, const QStringList& args) {
    BumpArgs a;
    // Its fault is ignored, because checkBump has judged the same arguments.
    parseBump(args, a);
    CatchInterrupts();

    // Every timing is counted in test seconds: with --second-ms 10 and --limit 60 the limit is 600
    // ms and the clear limit 1.2 s.
    const std::chrono::milliseconds second(a.secondMs);
    BumpTimings timings;
    timings.period = second;
    timings.limit = second * a.limit;
    timings.clearLimit = second * 120;
    TBumpTest test(tool.link, a.gasTenths, a.tolerance.value_or(ReadBumpTolerance()), timings);

    // One line per sample, with its time rounded to whole test seconds.
    test.OnSample = [&](const BumpSample& s) {
        out(QStringLiteral("t=%1 gas=%2 alarm=%3")
                .arg(static_cast<int>(std::lround(s.seconds)))
                .arg(BumpReadingText(s), BumpAlarmWord(s.alarm)));
    };
    BumpVerdict shown = BumpVerdict::None;
    QString warning;
    test.OnChange = [&] {
        const BumpView& v = test.View();
        // The verdict is printed once, the first time the view has one.
        if (v.verdict != BumpVerdict::None && shown == BumpVerdict::None) {
            shown = v.verdict;
            out(v.verdict == BumpVerdict::Pass ? QStringLiteral("result=PASS")
                                               : QStringLiteral("result=FAIL reason=") + v.reason);
        }
        // A warning is printed each time the view shows a new non-empty one; a repeat of the last
        // warning is not printed.
        if (!v.warning.isEmpty() && v.warning != warning) {
            warning = v.warning;
            err(QStringLiteral("sgdtool: ") + v.warning);
        }
    };

    bool cancelled = false;
    bool recorded = false;
    // When Start fails the loop never runs, and the status is reported below.
    auto next =
        test.Start(BumpClock::now()) ? std::optional<BumpTime>(BumpClock::now()) : std::nullopt;
    while (next) {
        // Sleeps at most 0.1 s at a time so Ctrl+C or a closed output is noticed quickly.
        const BumpTime wake = std::min(*next, BumpClock::now() + std::chrono::milliseconds(100));
        std::this_thread::sleep_until(wake);
        // Cancels only once; after that Step runs on every pass, so the cancel is carried out
        // without waiting for the next due time.
        if ((Interrupted() || OutputClosed()) && !cancelled) {
            test.Cancel();
            cancelled = true;
        }
        if (BumpClock::now() >= *next || cancelled) next = test.Step(BumpClock::now());
        // The record's peak and response are printed once, as soon as the record exists; each
        // absent part shows as -.
        if (test.HasRecord() && !recorded) {
            recorded = true;
            const BumpRecord& r = test.Record();
            out(QStringLiteral("peak=%1 response=%2")
                    .arg(r.peak ? BumpReadingText(*r.peak) : QStringLiteral("-"),
                         r.response ? QString::number(*r.response, 'f', 1) : QStringLiteral("-")));
            if (!r.stampAfter.isEmpty()) out(QStringLiteral("last-bump=") + r.stampAfter);
        }
    }

    // With no verdict, a cancel exits with 1 and anything else with the test's status, or with 1
    // when that status is 0.
    if (test.Verdict() == BumpVerdict::None) {
        if (test.Cancelled()) {
            err(QStringLiteral("sgdtool: ") + LangText(128));
            return 1;
        }
        const uint8_t status = test.Status() != 0 ? test.Status() : uint8_t{1};
        err(FailureText(status));
        return status;
    }
    int exitCode = test.Verdict() == BumpVerdict::Pass ? 0 : 1;
    // A record that was not written turns a pass into kExitFileNotWritten; a fail stays 1.
    if (!test.RecordError().isEmpty()) {
        err(LangText(135) + QLatin1Char(' ') + test.RecordError());
        if (exitCode == 0) exitCode = kExitFileNotWritten;
    }
    // The certificate is written whatever the verdict; the font comes from the chosen language,
    // and is empty when no valid one is chosen.
    if (!a.certificate.isEmpty()) {
        const QString font = LangIndex >= 0 && static_cast<size_t>(LangIndex) < LangList.size()
                                 ? LangList[static_cast<size_t>(LangIndex)].mFont
                                 : QString();
        const QString error = WriteBumpCertificate(a.certificate, test.Record(), font);
        if (!error.isEmpty()) {
            err(LangText(537) + QLatin1Char(' ') + error);
            if (exitCode == 0) exitCode = kExitFileNotWritten;
        } else {
            out(QStringLiteral("certificate=") + QFileInfo(a.certificate).absoluteFilePath());
        }
    }
    return exitCode;
}

} // namespace

std::vector<Command> BumpCommands() {
    return {
        {QStringLiteral("bump-test"),
         QStringLiteral("bump-test [--gas V] [--limit S] [--tolerance PERCENT]\n"
                        "                           [--certificate FILE.pdf] [--second-ms N]\n"
                        "                           show the detector a known gas and check its "
                        "alarm\n"
                        "                           (--second-ms: shorter timings for the "
                        "virtual detector)"),
         checkBump, bumpTest, false},
    };
}
