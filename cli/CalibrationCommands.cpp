// The sgdtool commands of the calibration windows: a whole sensor calibration and the span
// gas change. They open and close the link around every exchange themselves, as the
// windows do.

#include "CalibrationRecord.h"
#include "Dialogs.h"
#include "FactoryCommands.h"
#include "Language.h"
#include "SensorCalibration.h"
#include "StUtils.h"
#include "Tool.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

namespace {

// Boxes become lines on standard error; nothing is asked.
class ConsoleDialogs : public TNullDialogs {
  public:
    // Each box becomes one line on standard error, caption first, with carriage returns turned
    // into spaces.
    void Message(const QString& caption, const QString& text, Icon) override {
        QString t = text;
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        err(caption + QStringLiteral(": ") + t);
    }
};

// A number with a point as decimal separator, within [lo, hi].
bool decimal(const QString& text, double lo, double hi, double& value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && value >= lo && value <= hi;
}

// Options of calibrate: an empty span means the calibration's own starting value from SpinStart,
// and secondMs is how many milliseconds one sequence second lasts.
struct CalibrateArgs {
    std::optional<double> span;
    QString certificate;
    int secondMs = 1000;
};

// Returns the first fault as one line, or empty when the arguments are sound. The span is checked
// here only against 0 to 32767; the sensor's own maximum is checked only after the detector has
// been read.
QString parseCalibrate(const QStringList& args, CalibrateArgs& a) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& o = args[i];
        const bool hasValue = i + 1 < args.size() && !args[i + 1].isEmpty();
        if (o == QLatin1String("--span")) {
            double v = 0;
            if (!hasValue) return QStringLiteral("--span needs a VALUE");
            if (!decimal(args[++i], 0, 32767, v))
                return QStringLiteral("--span VALUE must be a number such as 25.5: ") + args[i];
            a.span = v;
        } else if (o == QLatin1String("--certificate")) {
            if (!hasValue) return QStringLiteral("--certificate needs a FILE");
            a.certificate = args[++i];
        } else if (o == QLatin1String("--second-ms")) {
            bool ok = false;
            if (!hasValue) return QStringLiteral("--second-ms needs a number");
            // toInt takes whole numbers only, so 2.5 is refused.
            a.secondMs = args[++i].toInt(&ok);
            if (!ok || a.secondMs < 1 || a.secondMs > 1000)
                return QStringLiteral("--second-ms must be a number from 1 to 1000: ") + args[i];
        } else {
            return QStringLiteral("unexpected argument: ") + o;
        }
    }
    return {};
}

QString checkCalibrate(const QStringList& args) {
    CalibrateArgs a;
    return parseCalibrate(args, a);
}

int calibrate(Tool& tool, const QStringList& args) {
    CalibrateArgs a;
    // Its fault is ignored, because checkCalibrate has judged the same arguments.
    parseCalibrate(args, a);
    CatchInterrupts();

    // A fresh configuration for the detector's sensor, as the window's button reads it.
    RSGDCFG cfg;
    // Starts from the defaults, then reads the detector's configuration into them; a failed read
    // exits with its status as the exit code.
    DefaultSGDCFG(cfg);
    const uint8_t read = ReadConfigForCalibration(tool.session, cfg);
    if (read != 0) {
        err(FailureText(read));
        return read;
    }
    // The sensor type must be one that SensorTypeIndex finds; otherwise the command ends with 1.
    const int row = SensorTypeIndex(cfg.mGas.mSensorType);
    if (row < 0) {
        err(LangText(420) + QStringLiteral(": ") + LangText(499) + QLatin1Char(' ') +
            LangText(500));
        return 1;
    }

    ConsoleDialogs dialogs;
    CalTimings timings;
    // Every timing is counted in sequence seconds: with --second-ms 100 the poll is 150 ms, a
    // retry 100 ms, a recovery poll 300 ms and the recovery 3 s.
    const std::chrono::milliseconds unit(a.secondMs);
    timings.poll = unit * 3 / 2;
    timings.pollRetry = unit;
    timings.recoveryPoll = unit * 3;
    timings.recovery = unit * 30;
    timings.second = unit;
    TSensorCalibration cal(tool.link, dialogs, cfg, row, timings);
    cal.Load();

    double spin = a.span.value_or(cal.SpinStart());
    // A span above the sensor's maximum exits with 2 before the calibration is prepared.
    if (spin > cal.SpinMaximum()) {
        err(QStringLiteral("--span must be from 0 to %1 for %2")
                .arg(cal.SpinMaximum())
                .arg(cal.FPSensor.mName));
        return 2;
    }
    // When preparing fails, its status is printed and used as the exit code, or 1 when that status
    // is 0.
    if (!cal.PrepareCalibration(spin)) {
        const uint8_t status = cal.PrepareStatus();
        if (status != 0) err(FailureText(status));
        return status != 0 ? status : 1;
    }
    out(QStringLiteral("sensor=") + cal.FPSensor.mName);
    out(QStringLiteral("span=") + FormatSpanTenths(cal.FDefSpan) + QLatin1Char(' ') +
        cal.FPSensor.mUnit);

    // Each message line as it changes, and the progress.
    CalView shown;
    // Prints each of the three message lines whose content changed and is not empty, and prints
    // the progress when it changed or the sequence has just started.
    cal.OnChange = [&] {
        const CalView& v = cal.View();
        for (int i = 0; i < 3; ++i)
            if (!(v.lines[i] == shown.lines[i]) && !v.lines[i].text.isEmpty()) out(v.lines[i].text);
        if (v.started && (v.progress != shown.progress || !shown.started))
            out(QStringLiteral("progress=%1").arg(v.progress));
        shown = v;
    };
    QString recordError;
    // The record is appended when the sequence finishes; any error is kept for the exit code
    // below.
    cal.OnFinished = [&](const CalRecord& r) { recordError = AppendCalibrationRecord(r); };

    // The sequence: sleep until its next pass; an interrupt cancels it.
    bool cancelled = false;
    // When Start fails the loop never runs, the verdict stays None, and the start's status is
    // reported.
    auto next = cal.Start(CalClock::now()) ? std::optional<CalTime>(CalClock::now()) : std::nullopt;
    while (next) {
        // Sleeps at most 0.1 s so an interrupt cancels the sequence soon.
        const CalTime wake = std::min(*next, CalClock::now() + std::chrono::milliseconds(100));
        std::this_thread::sleep_until(wake);
        // Unlike bump-test, a closed output does not cancel the calibration.
        if (Interrupted() && !cancelled) {
            cal.Cancel();
            cancelled = true;
        }
        // Step runs when due, or at once after the cancel so that the cancel is carried out.
        if (CalClock::now() >= *next || cancelled) next = cal.Step(CalClock::now());
    }

    const CalVerdict verdict = cal.View().verdict;
    if (verdict != CalVerdict::None)
        out(QStringLiteral("result=") +
            (verdict == CalVerdict::OK ? QStringLiteral("OK") : QStringLiteral("NG")));
    if (!recordError.isEmpty()) err(LangText(536) + QStringLiteral(" ") + recordError);

    // OK gives 0 and NG gives 1; no verdict gives 0 only until the start's status replaces it just
    // below.
    int exitCode = verdict == CalVerdict::OK ? 0 : verdict == CalVerdict::NG ? 1 : 0;
    if (verdict == CalVerdict::None) {
        // A sequence with no verdict exits with its start status, or with 1 when that status is 0.
        const uint8_t status = cal.StartStatus() != 0 ? cal.StartStatus() : uint8_t{1};
        err(FailureText(status));
        exitCode = status;
    }
    // The record is the calibration's audit trail: a sequence it does not hold is no success.
    if (!recordError.isEmpty() && exitCode == 0) exitCode = kExitFileNotWritten;
    // Written only when the sequence produced a record, whatever its verdict; the font comes from
    // the chosen language.
    if (!a.certificate.isEmpty() && cal.HasRecord()) {
        const QString font = LangIndex >= 0 && static_cast<size_t>(LangIndex) < LangList.size()
                                 ? LangList[static_cast<size_t>(LangIndex)].mFont
                                 : QString();
        const QString error = WriteCalibrationCertificate(a.certificate, cal.Record(), font);
        if (!error.isEmpty()) {
            err(LangText(537) + QStringLiteral(" ") + error);
            if (exitCode == 0) exitCode = kExitFileNotWritten;
        } else {
            out(QStringLiteral("certificate=") + QFileInfo(a.certificate).absoluteFilePath());
        }
    }
    return exitCode;
}

// Takes exactly one argument, a number from 0 to 100; anything after it is a fault.
QString checkSpanGas(const QStringList& args) {
    double v = 0;
    if (args.isEmpty()) return QStringLiteral("span-gas needs a VALUE (0 to 100)");
    if (!decimal(args[0], 0, 100, v))
        return QStringLiteral("span-gas VALUE must be a number from 0 to 100: ") + args[0];
    if (args.size() > 1) return QStringLiteral("unexpected argument: ") + args[1];
    return {};
}

int spanGas(Tool& tool, const QStringList& args) {
    // The fleet record is kept against the detector's serial number: its identity first.
    if (FleetRecorder()) {
        try {
            uint8_t status = tool.open();
            RSGDIdenty id{};
            if (status == 0) status = tool.session.CheckIdentity(kProductId, id);
            tool.link.CloseUSB(status);
        } catch (const std::exception&) {
            // An exception from opening or checking still closes the port.
            tool.link.ComClose();
        }
    }
    // The value was already checked by checkSpanGas; the change's status becomes the exit code.
    const SpanGasChange r = ChangeSpanGas(tool.link, args[0].toDouble());
    if (r.ok())
        out(r.line);
    else
        err(r.line + QStringLiteral(" ") + FailureText(r.status));
    return r.status;
}

} // namespace

std::vector<Command> CalibrationCommands() {
    return {
        {QStringLiteral("calibrate"),
         QStringLiteral("calibrate [--span VALUE] [--certificate FILE.pdf] [--second-ms N]\n"
                        "                           calibrate the sensor with a span gas "
                        "(--second-ms: shorter\n"
                        "                           timings for the virtual detector)"),
         checkCalibrate, calibrate, false},
        {QStringLiteral("span-gas"),
         QStringLiteral("span-gas VALUE           change the span gas value kept in the detector"),
         checkSpanGas, spanGas, false},
    };
}
