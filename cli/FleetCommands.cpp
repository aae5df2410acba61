// sgdtool fleet SUBCOMMAND: the fleet history without a window. The subcommands are a
// table: each is a Command (name, usage, check, run) that runs with tool.fleet open.

#include "AtomicFile.h"
#include "CsvField.h"
#include "FleetReport.h"
#include "FleetStore.h"
#include "Language.h"
#include "StUtils.h"
#include "TerminalText.h"
#include "Tool.h"

#include <QDate>
#include <QFileInfo>
#include <algorithm>

namespace {

// An unset date prints as "never", a set one as an ISO date such as "yyyy-MM-dd".
QString dueText(const std::optional<QDate>& d) {
    return d ? d->toString(Qt::ISODate) : QStringLiteral("never");
}

QString sensorName(int code) {
    // A negative row means the code is not in SensorTypes, so the raw number is printed instead:
    // code 17 with no row prints "17".
    const int row = SensorTypeIndex(uint8_t(code));
    return row >= 0 ? SensorTypes[size_t(row)].mName : QString::number(code);
}

// "overdue" when a date is past, "never" when a date was never set, "due" within `days`,
// else "ok"; the more urgent of the two dates counts, in the order the fleet window uses.
QString standing(const FleetDetector& d, const QDate& today, int days) {
    // Ranks one date: 3 past, 2 unset, 1 within `days`, 0 later. The max of both dates wins, so
    // "never" outranks "due" but not "overdue". Example with days 30: calibration due in 10 days
    // gives 1, bump unset gives 2, so the result is "never".
    const auto worst = [&](const std::optional<QDate>& due) {
        if (!due) return 2;
        if (*due < today) return 3;
        // A date equal to today is not past; with days 0 it still counts as "due".
        return *due <= today.addDays(days) ? 1 : 0;
    };
    const int w = std::max(worst(d.calibrationDue), worst(d.bumpDue));
    return w == 3   ? QStringLiteral("overdue")
           : w == 2 ? QStringLiteral("never")
           : w == 1 ? QStringLiteral("due")
                    : QStringLiteral("ok");
}

// fleet list [--due DAYS] [--csv FILE]
struct ListOptions {
    // -1 means --due was not given; parseList only accepts 0 to 36500.
    int due = -1;
    QString csv;
};

QString parseList(const QStringList& args, ListOptions& o) {
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--due")) {
            bool ok = false;
            // When --due is the last argument, ok stays false and the check fails, as it does for
            // text that is not a number.
            o.due = i + 1 < args.size() ? args[i + 1].toInt(&ok) : -1;
            if (!ok || o.due < 0 || o.due > 36500)
                return QStringLiteral("--due needs a number of DAYS from 0 to 36500");
            // Skips the value just read so it is not taken as an option. A repeated option keeps
            // its last value.
            ++i;
        } else if (args[i] == QLatin1String("--csv")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return QStringLiteral("--csv needs a FILE");
            o.csv = args[++i];
        } else {
            return QStringLiteral("unexpected argument: ") + args[i];
        }
    }
    // An empty text means the arguments are sound.
    return {};
}

int list(Tool& tool, const QStringList& args) {
    ListOptions o;
    // The result is ignored: the check lambda ran parseList on the same arguments before run was
    // called.
    parseList(args, o); // checked before
    const QDate today = QDate::currentDate();
    // Without --due the "due" standing uses 30 days. With --due 7 the same 7 days both filter the
    // list and set the cutoff.
    const int window = o.due >= 0 ? o.due : 30;
    const QList<FleetDetector> detectors =
        o.due >= 0 ? tool.fleet->DueBy(today.addDays(o.due)) : tool.fleet->Detectors();
    // The connection is checked after the read; when it is down, the store's last error is printed
    // and nothing else.
    if (!tool.fleet->Connected()) {
        err(QStringLiteral("fleet: ") + tool.fleet->LastError());
        return 1;
    }
    const QStringList header{"serial",  "sensor",   "firmware", "life", "last_seen",
                             "cal_due", "bump_due", "alarms",   "state"};
    auto row = [&](const FleetDetector& d) {
        return QStringList{d.serial,
                           sensorName(d.sensor),
                           d.firmware,
                           QString::number(d.lifeRemaining),
                           d.lastSeen.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                           dueText(d.calibrationDue),
                           dueText(d.bumpDue),
                           QString::number(d.alarmCount),
                           standing(d, today, window)};
    };
    if (!o.csv.isEmpty()) {
        // The header names go in unquoted. Each data field passes through CsvField, and rows end
        // in CRLF.
        QByteArray bytes = header.join(QLatin1Char(',')).toUtf8() + "\r\n";
        for (const FleetDetector& d : detectors) {
            QStringList fields = row(d);
            for (QString& f : fields)
                f = CsvField(f);
            bytes += fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
        }
        QString error;
        // When the write fails, the path and error go to standard error with status 1, and the
        // count line is not printed.
        if (!WriteFileAtomic(o.csv, bytes, &error)) {
            err(o.csv + QStringLiteral(": ") + error);
            return 1;
        }
        out(QStringLiteral("%1 detectors written to %2").arg(detectors.size()).arg(o.csv));
        return 0;
    }
    // One width per header column, so a row must keep nine fields. With QString::arg a negative
    // width pads on the right and a positive one on the left; 0 does not pad. Example: serial
    // "AB1" at -12 becomes "AB1" plus 9 spaces. Longer values are not cut.
    static const int widths[] = {-12, -8, -5, 10, -17, -11, -11, 6, 0};
    auto line = [&](const QStringList& fields) {
        QString text;
        for (int i = 0; i < fields.size(); ++i)
            text += (i ? QStringLiteral("  ") : QString()) +
                    QStringLiteral("%1").arg(fields[i], widths[i]);
        return text;
    };
    out(line(header));
    for (const FleetDetector& d : detectors) {
        QStringList fields = row(d);
        // Store texts pass through TerminalText before reaching the terminal; the fixed header
        // does not.
        for (QString& f : fields)
            f = TerminalText(f);
        out(line(fields));
    }
    return 0;
}

int show(Tool& tool, const QStringList& args) {
    // The check guarantees exactly one non-empty SERIAL, so args[0] exists.
    const QString serial = args[0];
    const std::optional<FleetDetector> d = tool.fleet->Detector(serial);
    if (!tool.fleet->Connected()) {
        err(QStringLiteral("fleet: ") + tool.fleet->LastError());
        return 1;
    }
    if (!d) {
        err(QStringLiteral("fleet: no detector with serial number ") + TerminalText(serial));
        return 1;
    }
    out(QStringLiteral("serial=") + TerminalText(d->serial));
    out(QStringLiteral("sensor=") + sensorName(d->sensor));
    out(QStringLiteral("firmware=") + TerminalText(d->firmware));
    out(QStringLiteral("life=%1").arg(d->lifeRemaining));
    out(QStringLiteral("last-seen=") + d->lastSeen.toLocalTime().toString(Qt::ISODate));
    out(QStringLiteral("calibration-due=") + dueText(d->calibrationDue));
    out(QStringLiteral("bump-due=") + dueText(d->bumpDue));
    out(QStringLiteral("alarms=%1").arg(d->alarmCount));
    out(QStringLiteral("event-log-entries=%1").arg(tool.fleet->LogEntries(serial).size()));
    for (const FleetEvent& e : tool.fleet->History(serial))
        out(QStringLiteral("%1  %2  status=%3  host=%4  %5")
                .arg(e.time.toLocalTime().toString(Qt::ISODate), FleetActionName(e.action))
                .arg(e.status)
                .arg(TerminalText(e.host), TerminalText(e.detail)));
    return 0;
}

// fleet report FILE.pdf: the compliance report the fleet window makes, in the language of
// the settings.
int report(Tool& tool, const QStringList& args) {
    const QString path = args[0];
    const QList<FleetDetector> detectors = tool.fleet->Detectors();
    if (!tool.fleet->Connected()) {
        err(QStringLiteral("fleet: ") + tool.fleet->LastError());
        return 1;
    }
    // The report font comes from the settings' language entry; an index out of range gives an
    // empty font name.
    const QString font = LangIndex >= 0 && static_cast<size_t>(LangIndex) < LangList.size()
                             ? LangList[static_cast<size_t>(LangIndex)].mFont
                             : QString();
    // One timestamp serves the report and the overdue count, so both judge the same day.
    const QDateTime now = QDateTime::currentDateTime();
    const QString error = WriteFleetReport(path, detectors, now, font);
    if (!error.isEmpty()) {
        err(QStringLiteral("fleet: ") + error);
        return 1;
    }
    int overdue = 0;
    for (const FleetDetector& d : detectors)
        overdue += DetectorDue(d, now.date()) == FleetDue::Overdue;
    out(QStringLiteral("detectors=%1").arg(detectors.size()));
    out(QStringLiteral("overdue=%1").arg(overdue));
    out(QStringLiteral("report=") + QFileInfo(path).absoluteFilePath());
    return 0;
}

// Builds a fresh table on each call; FleetCommands reads it for the usage lines and find keeps its
// own copy.
std::vector<Command> subcommands() {
    std::vector<Command> table{
        {QStringLiteral("list"),
         QStringLiteral("fleet list [--due DAYS] [--csv FILE]  every detector recorded (due "
                        "within DAYS)"),
         [](const QStringList& a) {
             ListOptions o;
             return parseList(a, o);
         },
         list, false},
        {QStringLiteral("show"),
         QStringLiteral("fleet show SERIAL        one detector's due dates and history"),
         [](const QStringList& a) {
             if (a.isEmpty() || a[0].isEmpty()) return QStringLiteral("fleet show needs a SERIAL");
             if (a.size() > 1) return QStringLiteral("unexpected argument: ") + a[1];
             return QString();
         },
         show, false},
        {QStringLiteral("report"),
         QStringLiteral("fleet report FILE.pdf    the compliance report: every detector's due "
                        "dates, overdue first"),
         [](const QStringList& a) {
             if (a.isEmpty() || a[0].isEmpty())
                 return QStringLiteral("fleet report needs a FILE.pdf");
             if (a.size() > 1) return QStringLiteral("unexpected argument: ") + a[1];
             return QString();
         },
         report, false},
    };
    return table;
}

const Command* find(const QString& name) {
    // Built once, on the first call; the returned pointer stays valid for the life of the program.
    static const std::vector<Command> table = subcommands();
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    return it == table.end() ? nullptr : &*it;
}

} // namespace

std::vector<Command> FleetCommands() {
    QStringList usage;
    for (const Command& c : subcommands())
        usage << c.usage;
    // Joining with a newline and two spaces lines up each subcommand under the "  " the top-level
    // usage puts before every command.
    Command fleet{QStringLiteral("fleet"), usage.join(QStringLiteral("\n  ")),
                  [](const QStringList& args) {
                      if (args.isEmpty()) return QStringLiteral("fleet needs a SUBCOMMAND");
                      const Command* c = find(args[0]);
                      if (!c) return QStringLiteral("unknown fleet subcommand: ") + args[0];
                      // The subcommand's check sees the arguments after its name; a subcommand
                      // with no check is always accepted.
                      return c->check ? c->check(args.mid(1)) : QString();
                  },
                  [](Tool& tool, const QStringList& args) {
                      // tool.fleet is null when the store could not be opened; its error was
                      // already printed when it was opened.
                      if (!tool.fleet) return 1; // the reason was printed
                      // find cannot fail here: the check ran first and refused an empty or unknown
                      // subcommand.
                      return find(args[0])->run(tool, args.mid(1));
                  },
                  false};
    return {fleet};
}
