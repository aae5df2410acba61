// sgdtool alarm-test: the alarm test by simulation without a window. Simulation off is sent
// on every way out, Ctrl+C and SIGTERM included; when it cannot be confirmed, standard
// error says the detector may still show simulated gas and the exit status is not 0.

#include "AlarmTest.h"
#include "Dialogs.h"
#include "GasReading.h"
#include "Language.h"
#include "StUtils.h"
#include "Tool.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Boxes become lines on standard error; the question is asked on the terminal.
class TerminalDialogs : public TNullDialogs {
  public:
    // Keeps the link's yes/no callback; when that callback is empty, every question below is
    // answered no.
    explicit TerminalDialogs(TComSGD::TAskYesNo ask) : FAsk(std::move(ask)) {}
    // Each box becomes one line on standard error, caption first; carriage returns turn into
    // spaces, other line breaks stay as they are.
    void Message(const QString& caption, const QString& text, Icon) override {
        QString t = text;
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        err(caption + QStringLiteral(": ") + t);
    }
    bool Question(const QString& caption, const QString& text) override {
        // Passes the text before the caption; with no callback the answer is no.
        return FAsk && FAsk(text, caption);
    }

  private:
    TComSGD::TAskYesNo FAsk;
};

struct AlarmTestArgs {
    // Empty means Begin gets no value and the test picks one itself.
    std::optional<int> valueTenths;
    // How long the detector is watched for its alarm, in seconds; it becomes timings.watch.
    int seconds = 10;
};

// Returns the first fault as one line, or an empty string when every argument is sound; an option
// whose next argument is missing or empty has no value.
QString parseAlarmTest(const QStringList& args, AlarmTestArgs& a) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& o = args[i];
        const bool hasValue = i + 1 < args.size() && !args[i + 1].isEmpty();
        if (o == QLatin1String("--value")) {
            if (!hasValue) return QStringLiteral("--value needs a VALUE");
            bool ok = false;
            const double v = args[++i].toDouble(&ok);
            // Rounded to tenths before the range check: 2.54 gives 25, while 0.04 gives 0 and is
            // refused.
            const long tenths = ok ? std::lround(v * 10.0) : 0;
            if (!ok || tenths < 1 || tenths > kAlarmTestMaxTenths)
                return QStringLiteral("--value VALUE must be a number from 0.1 to 3276.7: ") +
                       args[i];
            a.valueTenths = int(tenths);
        } else if (o == QLatin1String("--seconds")) {
            if (!hasValue) return QStringLiteral("--seconds needs a number");
            bool ok = false;
            // toInt takes whole numbers only, so 1.5 is refused as well.
            a.seconds = args[++i].toInt(&ok);
            if (!ok || a.seconds < 1 || a.seconds > 3600)
                return QStringLiteral("--seconds must be a number from 1 to 3600: ") + args[i];
        } else {
            return QStringLiteral("unexpected argument: ") + o;
        }
    }
    return {};
}

QString checkAlarmTest(const QStringList& args) {
    // Parses into a throwaway so the command line can be judged before anything runs.
    AlarmTestArgs a;
    return parseAlarmTest(args, a);
}

int alarmTest(Tool& tool, const QStringList& args) {
    AlarmTestArgs a;
    // The fault is not looked at here, because checkAlarmTest is this command's check.
    parseAlarmTest(args, a);
    // Set up before the test starts so that Interrupted() in the loop below sees Ctrl+C and
    // SIGTERM.
    CatchInterrupts();

    TerminalDialogs dialogs(tool.link.OnAskYesNo);
    AlarmTestTimings timings;
    timings.watch = std::chrono::seconds(a.seconds);
    TAlarmTest test(tool.link, dialogs, timings);
    // Without a terminal nobody can answer: the detector's own alarm decides.
    test.ask = isatty(STDIN_FILENO) != 0;
    // Prints one line per reading: 32767 is shown as OL, and the alarm bits as two upper-case hex
    // digits, so 10 prints as 0A.
    test.OnReading = [](const RSensorLog& r, double t) {
        const QString gas =
            r.mReading == 32767 ? QStringLiteral("OL") : FormatScaled(r.mReading, r.mStatus);
        out(QStringLiteral("t=%1 gas=%2 alarm-bits=%3")
                .arg(QString::number(t, 'f', 3), gas,
                     QStringLiteral("%1").arg(r.mAlarm, 2, 16, QLatin1Char('0')).toUpper()));
    };
    bool reportedLoss = false;
    test.OnChange = [&] {
        // Reports the possible loss only while simulation is being switched off with a failing
        // status, and only once per run.
        if (test.Stage() == AlarmStage::SwitchOff && test.Outcome().status != 0 && !reportedLoss) {
            err(LangText(160));
            reportedLoss = true;
        }
    };

    // When Begin fails the loop is skipped; the outcome's end then tells a failed start from a
    // refusal.
    if (test.Begin(a.valueTenths)) {
        const AlarmOutcome& o = test.Outcome();
        out(QStringLiteral("value=") + FormatTenths(o.valueTenths));
        out(QStringLiteral("high-alarm=") + FormatTenths(o.highAlarmTenths));
        // Sleep until the next stage; an interrupt ends the watch and goes on to switch
        // simulation off (a second interrupt ends the program at once).
        std::optional<AlarmTime> next = AlarmClock::now();
        bool interrupted = false;
        while (next) {
            // Sleeps at most 0.1 s at a time so an interrupt is noticed quickly, even during a
            // long watch.
            const AlarmTime wake =
                std::min(*next, AlarmClock::now() + std::chrono::milliseconds(100));
            std::this_thread::sleep_until(wake);
            // True only for the first interrupt or closed output; later ones do not request the
            // end again.
            const bool stop = (Interrupted() || OutputClosed()) && !interrupted;
            if (stop) {
                test.RequestEnd(AlarmEnd::Interrupt);
                interrupted = true;
            }
            // Step runs when its time has come, or at once after an interrupt; it returns the next
            // wake-up, or nothing when the test is over.
            if (AlarmClock::now() >= *next || stop) next = test.Step();
        }
    }

    const AlarmOutcome& o = test.Outcome();
    // A failed start exits with the start's status as the exit code.
    if (o.end == AlarmEnd::StartFailed) {
        err(LangText(171) + QStringLiteral(" ") + FailureText(o.status));
        return o.status;
    }
    // A refused test exits with 1 after showing both values.
    if (o.end == AlarmEnd::Refused) {
        err(LangText(167) + QStringLiteral(" (value=%1 high-alarm=%2)")
                                .arg(FormatTenths(o.valueTenths), FormatTenths(o.highAlarmTenths)));
        return 1;
    }
    out(QStringLiteral("alarm=") +
        (o.alarmRaised ? QStringLiteral("HIGH") : QStringLiteral("none")));
    if (o.alarmRaised)
        out(QStringLiteral("alarm-after=") + QString::number(o.alarmSeconds, 'f', 1));
    if (o.confirmed)
        out(QStringLiteral("confirmed=") +
            (*o.confirmed ? QStringLiteral("yes") : QStringLiteral("no")));
    out(QStringLiteral("ended=") + AlarmEndWord(o.end));
    out(QStringLiteral("simulation=") +
        (o.offConfirmed ? QStringLiteral("off") : QStringLiteral("unconfirmed")));
    out(QStringLiteral("result=") +
        (o.Passed() ? QStringLiteral("PASSED") : QStringLiteral("FAILED")));
    // Checked before the verdict: when simulation may still be on, the exit code is never 0, even
    // if the status is 0.
    if (o.MayStillSimulate()) {
        err(LangText(161));
        return o.status != 0 ? o.status : 1;
    }
    if (o.Passed()) return 0;
    // A failed test prints its status's text only when there is a status; the exit code is that
    // status, or 1 without one.
    if (o.status != 0) err(FailureText(o.status));
    return o.status != 0 ? o.status : 1;
}

} // namespace

std::vector<Command> AlarmTestCommands() {
    return {
        {QStringLiteral("alarm-test"),
         QStringLiteral("alarm-test [--value V] [--seconds N]\n"
                        "                           simulate gas above the high alarm (default "
                        "+10 %) until the\n"
                        "                           detector raises it or N seconds (default "
                        "10) pass; always\n"
                        "                           switches the simulation off"),
         checkAlarmTest, alarmTest, false},
    };
}
