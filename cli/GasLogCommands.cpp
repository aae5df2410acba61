// sgdtool gas-log: the gas reading run of the gas reading window without a window: the
// same start check, loop, sample texts, CSV log and calibration requests. One line per
// sample on standard output; the run ends after --seconds, at SIGINT/SIGTERM (after the
// current pass, closing the link properly), when standard output is closed, or when a
// requested span or full calibration has finished. A log that could not be written whole
// gives the exit status kExitFileNotWritten. sensor-info and clear-peak read and clear the
// peak reading as the window's peak panel does.

#include "GasReading.h"
#include "StUtils.h"
#include "Tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

struct GasLogArgs {
    double seconds = -1; // < 0: until interrupted
    QString csv;
    bool battery = true;
    bool temperature = true;
    uint8_t calibrate = 0; // the button's tag: 1 full, 2 zero, 3 span, 4 abort
};

QString parse(const QStringList& args, GasLogArgs& a) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& o = args[i];
        auto value = [&](QString& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        QString v;
        if (o == QLatin1String("--seconds")) {
            bool ok = false;
            if (!value(v)) return QStringLiteral("--seconds needs a number");
            a.seconds = v.toDouble(&ok);
            if (!ok || a.seconds <= 0 || a.seconds > 1e9)
                return QStringLiteral("--seconds needs a positive number, not ") + v;
        } else if (o == QLatin1String("--csv")) {
            if (!value(v) || v.trimmed().isEmpty()) return QStringLiteral("--csv needs a FILE");
            a.csv = v;
        } else if (o == QLatin1String("--no-battery")) {
            a.battery = false;
        } else if (o == QLatin1String("--no-temperature")) {
            a.temperature = false;
        } else if (o == QLatin1String("--calibrate")) {
            if (!value(v)) return QStringLiteral("--calibrate needs zero, span, full or abort");
            static const std::pair<const char*, uint8_t> kinds[] = {
                {"full", 1}, {"zero", 2}, {"span", 3}, {"abort", 4}};
            a.calibrate = 0;
            for (const auto& [name, tag] : kinds)
                if (v == QLatin1String(name)) a.calibrate = tag;
            if (a.calibrate == 0)
                return QStringLiteral("--calibrate takes zero, span, full or abort, not ") + v;
        } else {
            return QStringLiteral("gas-log: unknown argument ") + o;
        }
    }
    return {};
}

QString hex2(uint8_t v) {
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}

QString logFailureText(const TGasLogFile& log) {
    return LangText(505) + QStringLiteral(": ") + log.FileName() + QStringLiteral(" (") +
           log.Error() + QStringLiteral(")");
}

int runGasLog(Tool& tool, const QStringList& args) {
    GasLogArgs a;
    parse(args, a);
    CatchInterrupts();

    const GasStartInfo info = GasStartCheck(tool.link);
    if (info.status != 0) {
        err(LangText(487) + QLatin1Char(' ') + LangText(488));
        err(FailureText(info.status));
        return info.status;
    }

    TGasLogFile log;
    bool logReported = false;
    if (!a.csv.isEmpty() && !log.Create(a.csv, GasLogHeaderBytes(info.unit, 3))) {
        err(logFailureText(log));
        logReported = true;
    }

    GasRun run(tool.link);
    run.readBattery = a.battery;
    run.readTemperature = a.temperature;
    int samples = 0;
    uint8_t fatal = 0;
    QString lastMessage;
    run.events.sample = [&](const SampleView& v, double t) {
        ++samples;
        const RSensorLog& gas = run.Gas();
        out(QStringLiteral("t=%1 gas=%2 adc=%3 status=%4 alarm=%5 battery=%6 temperature=%7")
                .arg(QString::number(t, 'f', 3), v.value[0], v.count[0], hex2(gas.mStatus),
                     hex2(gas.mAlarm), v.value[1], v.value[2]));
        std::fflush(stdout);
    };
    run.events.calMessage = [&](const QString& text, CalColour) {
        if (!text.isEmpty() && text != lastMessage) out(QStringLiteral("calibration: ") + text);
        lastMessage = text;
    };
    run.events.logFailure = [&](const TGasLogFile& l) {
        if (logReported) return;
        logReported = true;
        err(logFailureText(l));
    };
    run.events.fatal = [&](uint8_t status) {
        fatal = status;
        err(LangText(457) + QLatin1Char(' ') + LangText(464) + QLatin1Char(' ') + LangText(490));
        err(FailureText(status));
    };

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto end = a.seconds > 0 ? started + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(a.seconds))
                                   : Clock::time_point::max();
    bool requested = false;
    bool stopping = false;
    run.Begin(&log, 3);
    for (;;) {
        const auto next = run.Step();
        if (!next) break;
        if (a.calibrate != 0 && !requested && samples > 0) {
            run.RequestButton(a.calibrate);
            requested = true;
            continue;
        }
        const bool calDone =
            (a.calibrate == 1 || a.calibrate == 3) && requested && run.WatchState() == 4;
        // A closed standard output (the reader of a pipe went away) ends the run like an
        // interrupt: the session end is sent and the log keeps every row.
        if (!stopping && (Interrupted() || OutputClosed() || Clock::now() >= end || calDone)) {
            // The run ends at the next pass (after a value refresh that is under way).
            run.RequestStop();
            stopping = true;
            continue;
        }
        // Sleep until the run is due, waking now and then for a signal or the end.
        auto wake = std::min(*next, Clock::now() + std::chrono::milliseconds(250));
        if (!stopping) wake = std::min(wake, end);
        SleepUntil(wake);
    }
    if (log.Active() && log.RowsLost() > 0)
        err(QStringLiteral("%1: %2").arg(LangText(506)).arg(log.RowsLost()));
    // A log asked for that is not whole fails the run, unless the link failed first.
    if (fatal != 0) return fatal;
    return log.Active() && (log.Failed() || log.RowsLost() > 0) ? kExitFileNotWritten : 0;
}

// The sensor information as one line: the peak as the gas reading window shows it, the
// alarm bits, the self test timer and failure count.
void printSensorInfo(const RSGDSensorInform& info) {
    const SensorInfoView v = MakeSensorInfoView(info);
    out(QStringLiteral("peak=%1 alarm=%2 selfTestTimer=%3 selfTestFails=%4")
            .arg(v.peak, hex2(info.mAlarm), v.selfTestTimer, v.selfTestFails));
}

int sensorInfo(Tool& tool, const QStringList&) {
    RSGDSensorInform info{};
    const uint8_t status = tool.link.RequireSensorInform(info);
    if (status == 0) printSensorInfo(info);
    return Finish(tool, status);
}

// Clear Peak of the gas reading window: the clear, then the information read again.
int clearPeak(Tool& tool, const QStringList&) {
    uint8_t status = tool.link.GasCalibration(0x44);
    RSGDSensorInform info{};
    if (status == 0) status = tool.link.RequireSensorInform(info);
    if (status == 0) printSensorInfo(info);
    return Finish(tool, status);
}

QString noArguments(const QStringList& args) {
    return args.isEmpty() ? QString() : QStringLiteral("unexpected argument: ") + args[0];
}

} // namespace

std::vector<Command> GasLogCommands() {
    Command c;
    c.name = QStringLiteral("gas-log");
    c.usage = QStringLiteral("gas-log [--seconds N] [--csv FILE] [--no-battery] "
                             "[--no-temperature] [--calibrate zero|span|full|abort]");
    c.check = [](const QStringList& args) {
        GasLogArgs a;
        return parse(args, a);
    };
    c.run = runGasLog;
    c.opensLink = false; // the start check and the run open the link themselves
    return {c,
            {QStringLiteral("sensor-info"),
             QStringLiteral("sensor-info              peak reading, alarm bits, self test timer "
                            "and failures"),
             noArguments, sensorInfo},
            {QStringLiteral("clear-peak"),
             QStringLiteral("clear-peak               clear the peak reading, then sensor-info"),
             noArguments, clearPeak}};
}
