// The fleet's due-date classes and marks, its CSV table and its PDF compliance report
// (FleetReport.h).

#include "FleetReport.h"

#include "Ansi.h"
#include "AtomicFile.h"
#include "CsvField.h"
#include "Language.h"
#include "PdfPage.h"
#include "ResultMessages.h"
#include "StUtils.h"

#include <QFontMetrics>
#include <algorithm>
#include <climits>

namespace {

// LangText numbers of the fleet texts.
// LangText: 204 205 262 266 267 310 523 524 532 581 584-588 592 597 598
enum : int {
    tSerial = 204,
    tSensor = 524,
    tFirmware = 523,
    tLife = 205,
    tCalDue = 266,
    tBumpDue = 267,
    tStatus = 262,
    tAlarmCount = 310,
    tDetectors = 581,
    tDateTime = 532,
    tLastSeen = 584,
    tNever = 585,
    tOverdue = 586,
    tDueIn = 587,
    tDays = 588,
    tTitle = 592,
    tPage = 597,
};

// A due date has no time of day, so it is formatted as midnight of that day in the report's date
// format.
QString dateText(const QDate& d) {
    return FormatReportDate(QDateTime(d, QTime(0, 0)), DateFormatIndex);
}

} // namespace

// Worked example with today on 10 March. A due date of 9 March gives -1 days, which is Overdue. 10
// March gives 0, which is Soon. 9 April is 30 days ahead and still Soon. 10 April, 31 days ahead,
// is Fine. An unset or invalid date is Never, and no day count is taken for it.
FleetDue ClassifyDue(const std::optional<QDate>& due, const QDate& today) {
    if (!due || !due->isValid()) return FleetDue::Never;
    const qint64 days = today.daysTo(*due);
    if (days < 0) return FleetDue::Overdue;
    if (days <= kFleetDueSoonDays) return FleetDue::Soon;
    return FleetDue::Fine;
}

FleetDue DetectorDue(const FleetDetector& d, const QDate& today) {
    // std::min picks the more urgent class because FleetDue is declared in order of urgency, with
    // Overdue lowest. An overdue bump with a fine calibration makes the detector Overdue.
    return std::min(ClassifyDue(d.calibrationDue, today), ClassifyDue(d.bumpDue, today));
}

// ClassifyDue returns Soon only for a set, valid date, so *due is present in the Soon case below.
QString DueMark(const std::optional<QDate>& due, const QDate& today) {
    switch (ClassifyDue(due, today)) {
    case FleetDue::Overdue:
        return LangText(tOverdue);
    case FleetDue::Never:
        return LangText(tNever);
    case FleetDue::Soon:
        // For a date 12 days ahead, this joins the due-in word, 12 and the days word with single
        // blanks.
        return LangText(tDueIn) + u' ' + QString::number(today.daysTo(*due)) + u' ' +
               LangText(tDays);
    case FleetDue::Fine:
        break;
    }
    // Fine carries no mark. DueText tests for this empty text, and the CSV writes it as an empty
    // cell.
    return QString();
}

QString DueText(const std::optional<QDate>& due, const QDate& today) {
    // Never is handled first because the lines below read *due. Never shows the word alone, with
    // no date.
    if (ClassifyDue(due, today) == FleetDue::Never) return LangText(tNever);
    const QString mark = DueMark(due, today);
    // Two blanks separate the date from its mark. A fine date shows the date alone.
    return mark.isEmpty() ? dateText(*due) : dateText(*due) + QStringLiteral("  ") + mark;
}

qint64 DueSortKey(const std::optional<QDate>& due, const QDate& today) {
    // The class in the high part, the date's day number below it (days fit in 32 bits for
    // every date a detector can carry).
    const FleetDue c = ClassifyDue(due, today);
    // All Never dates get day 0, so they share one key, and FleetReportOrder orders them by
    // serial.
    const qint64 day = c == FleetDue::Never ? 0 : due->toJulianDay();
    // Overdue is class 0, so its key is the Julian day alone, and the longest overdue sorts first.
    // Soon adds 2 << 40 = 2199023255552 to its day, so every Soon key sorts after every Never key
    // (1 << 40) and every Overdue key.
    return (static_cast<qint64>(c) << 40) + day;
}

QString FleetSensorText(int code) {
    // A code outside 0..255 cannot index the table, so it shows as its number. So does an in-range
    // code the table does not know (index -1).
    const int row = code >= 0 && code <= 255 ? SensorTypeIndex(static_cast<uint8_t>(code)) : -1;
    return row >= 0 ? SensorTypes[static_cast<size_t>(row)].mName : QString::number(code);
}

QString FleetTimeText(const QDateTime& t) {
    if (!t.isValid()) return QString();
    // The date and the time are shown in local time, whatever zone the QDateTime carries.
    const QDateTime local = t.toLocalTime();
    return FormatReportDate(local, DateFormatIndex) + u' ' + FormatReportTime(local);
}

// Each action has its own LangText number. A value outside the enum falls out of the switch and
// shows as its number.
QString FleetActionText(FleetAction a) {
    switch (a) {
    case FleetAction::Identity:
        return LangText(596);
    case FleetAction::ReadDevice:
        return LangText(218);
    case FleetAction::WriteDevice:
        return LangText(220);
    case FleetAction::EventLog:
        return LangText(322);
    case FleetAction::Calibration:
        return LangText(222);
    case FleetAction::SpanGas:
        return LangText(289);
    case FleetAction::Firmware:
        return LangText(223);
    case FleetAction::LogReset:
        return LangText(243);
    case FleetAction::PowerDown:
        return LangText(242);
    case FleetAction::GasReading:
        return LangText(244);
    case FleetAction::BumpTest:
        return LangText(109);
    case FleetAction::AlarmTest:
        return LangText(151);
    }
    return QString::number(static_cast<int>(a));
}

QString FleetStatusText(uint8_t status) {
    // LangText: 35
    if (status == 0) return LangText(35);
    return LangText(ResultFor(status).statusText) + QStringLiteral(" (0x") +
           QString::number(status, 16).toUpper().rightJustified(2, u'0') + u')';
}

QString FleetSummaryText(const QList<FleetDetector>& detectors, const QDate& today) {
    // One counter per FleetDue value, indexed by the enum's value 0 to 3. The Fine count is kept
    // but not shown.
    int counts[4] = {0, 0, 0, 0};
    for (const FleetDetector& d : detectors)
        ++counts[static_cast<int>(DetectorDue(d, today))];
    auto count = [&](const QString& label, int n) {
        return label + QStringLiteral(": ") + QString::number(n);
    };
    const QString gap = QStringLiteral("    ");
    // The detector count covers every row. The other three are the Overdue, Never and Soon counts.
    // The last label reads the due-in word, "≤ 30" and the days word.
    return count(LangText(tDetectors), static_cast<int>(detectors.size())) + gap +
           count(LangText(tOverdue), counts[static_cast<int>(FleetDue::Overdue)]) + gap +
           count(LangText(tNever), counts[static_cast<int>(FleetDue::Never)]) + gap +
           count(LangText(tDueIn) + QStringLiteral(" \u2264 ") +
                     QString::number(kFleetDueSoonDays) + u' ' + LangText(tDays),
                 counts[static_cast<int>(FleetDue::Soon)]);
}

QList<FleetDetector> FleetReportOrder(QList<FleetDetector> detectors, const QDate& today) {
    // The key is the smaller of the two due keys: the same more-urgent choice as DetectorDue, but
    // within a class the date decides.
    auto key = [&](const FleetDetector& d) {
        return std::min(DueSortKey(d.calibrationDue, today), DueSortKey(d.bumpDue, today));
    };
    // Serial breaks ties between equal keys. Because the sort is stable, entries with the same key
    // and serial keep their input order. Keys are recomputed at each comparison.
    std::stable_sort(detectors.begin(), detectors.end(),
                     [&](const FleetDetector& a, const FleetDetector& b) {
                         const qint64 ka = key(a), kb = key(b);
                         if (ka != kb) return ka < kb;
                         return a.serial < b.serial;
                     });
    return detectors;
}

QByteArray FleetCsvBytes(const QList<FleetDetector>& detectors, const QDate& today) {
    const QChar S = CsvSeparator();
    QStringList lines;
    // The "SEP=" line tells a spreadsheet which separator the fields use.
    lines << QStringLiteral("SEP=") + S;
    // Ten columns in the same order as each row below. The status text heads both the calibration
    // mark and the bump mark columns.
    const QStringList header{LangText(tSerial),    LangText(tSensor),   LangText(tFirmware),
                             LangText(tLife),      LangText(tLastSeen), LangText(tCalDue),
                             LangText(tStatus),    LangText(tBumpDue),  LangText(tStatus),
                             LangText(tAlarmCount)};
    QStringList fields;
    for (const QString& h : header)
        fields << CsvField(h, S);
    lines << fields.join(S);
    auto date = [](const std::optional<QDate>& d) {
        // An unset or invalid date leaves its cell empty. The mark cell next to it then holds the
        // never word from DueMark.
        return d && d->isValid() ? dateText(*d) : QString();
    };
    for (const FleetDetector& d : detectors) {
        const QStringList row{d.serial,
                              FleetSensorText(d.sensor),
                              d.firmware,
                              FormatLife(d.lifeRemaining),
                              FleetTimeText(d.lastSeen),
                              date(d.calibrationDue),
                              DueMark(d.calibrationDue, today),
                              date(d.bumpDue),
                              DueMark(d.bumpDue, today),
                              QString::number(d.alarmCount)};
        fields.clear();
        for (const QString& f : row)
            fields << CsvField(f, S);
        lines << fields.join(S);
    }
    QByteArray out;
    for (const QString& line : lines)
        out += ToAnsi(line) + "\r\n";
    return out;
}

QString ExportFleetCsv(const QString& path, const QList<FleetDetector>& detectors,
                       const QDate& today) {
    QString error;
    // The whole byte array is built first and handed over in one call. On failure the text is the
    // path and the writer's error.
    if (!WriteFileAtomic(path, FleetCsvBytes(detectors, today), &error))
        return path + QStringLiteral(": ") + error;
    return QString();
}

QString WriteFleetReport(const QString& path, const QList<FleetDetector>& detectors,
                         const QDateTime& now, const QString& fontName,
                         const std::function<void()>& eachPage) {
    // Due classes are taken against the local calendar day of `now`.
    const QDate today = now.toLocalTime().date();
    const QList<FleetDetector> rows = FleetReportOrder(detectors, today);

    // The pages are drawn into memory and written whole, so a failed write leaves no half
    // report.
    PdfDocument doc(LangText(tTitle), 15, fontName);
    // Nothing has been drawn yet when Begin fails. The failure text is the same one Finish gets.
    if (!doc.Begin()) return path + QStringLiteral(": ") + LangText(598);
    QPainter& p = doc.Painter();
    QPdfWriter& writer = doc.Writer();
    const int W = doc.Width();
    const int H = doc.Height();
    const int mm = doc.Mm();
    auto font = [&](int points, bool bold) { return doc.Font(points, bold); };

    // Geometry: title and counts on top, the column header, rows, the footer line.
    const QFont titleFont = font(16, true);
    const QFont textFont = font(9, false);
    const QFont boldFont = font(9, true);
    // The metrics are taken on the PDF writer's device, so heights and elided widths are in the
    // same units as W, H and mm.
    const QFontMetrics textMetrics(textFont, &writer), boldMetrics(boldFont, &writer);
    const int titleH = QFontMetrics(titleFont, &writer).height();
    // A row is one text line plus 1.5 mm of space; with mm = 10, that space is 15 units.
    const int row = textMetrics.height() + mm * 3 / 2;
    // headerBottom is where the column header row starts.
    const int headerBottom = titleH + 2 * mm + row + 2 * mm; // title, counts, gap
    const int footerTop = H - row - 2 * mm;
    // These are the rows that fit between the column header row and the footer line. For example,
    // 1000 units of space with rows of 50 gives (1000 - 50) / 50 = 19. It is at least 1, so the
    // page loop always makes progress.
    const int perPage = std::max(1, (footerTop - headerBottom - row) / row);
    // Ceiling division: 45 rows at 19 per page gives 3 pages. An empty fleet still gets one page
    // with its header and footer.
    const int pages = std::max(1, static_cast<int>((rows.size() + perPage - 1) / perPage));

    // Column widths in parts of the page width.
    struct Column {
        int text;
        int width; // per mille
    };
    // The per mille widths add to 150+85+100+245+245+175 = 1000, so the six columns span the page
    // width.
    const Column columns[] = {{tSerial, 150}, {tSensor, 85},   {tFirmware, 100},
                              {tCalDue, 245}, {tBumpDue, 245}, {tLastSeen, 175}};
    const QString made = LangText(tDateTime) + QStringLiteral(": ") + FleetTimeText(now);
    // The counts come from all rows, so every page repeats the same summary line.
    const QString summary = FleetSummaryText(rows, today);

    const QColor overdueFill(0xF8, 0xD0, 0xD0), soonFill(0xFF, 0xEC, 0xB8);
    // The index of the next row to draw, carried across pages.
    int at = 0;
    for (int page = 0; page < pages; ++page) {
        // If no new page can be started, drawing stops. `at` then stays below rows.size(), and
        // Finish is told the report is incomplete.
        if (page > 0 && !writer.newPage()) break;
        int y = 0;
        p.setPen(Qt::black);
        p.setFont(titleFont);
        p.drawText(QRect(0, y, W, titleH), Qt::AlignLeft | Qt::AlignVCenter, LangText(tTitle));
        p.setFont(textFont);
        // The title and the time made share one rectangle, the title aligned left and the time
        // aligned right.
        p.drawText(QRect(0, y, W, titleH), Qt::AlignRight | Qt::AlignVCenter, made);
        y += titleH + mm;
        p.drawText(QRect(0, y, W, row), Qt::AlignLeft | Qt::AlignVCenter, summary);
        // Setting y to headerBottom, rather than adding to it, keeps the column header at the same
        // place on every page.
        y = headerBottom;

        // Column header.
        p.fillRect(QRect(0, y, W, row), QColor(0xE4, 0xE4, 0xE4));
        p.setFont(boldFont);
        int x = 0;
        for (const Column& c : columns) {
            // For example, W = 4000 gives column widths of 600, 340, 400, 980, 980 and 700.
            const int w = W * c.width / 1000;
            p.drawText(QRect(x + mm, y, w - 2 * mm, row), Qt::AlignLeft | Qt::AlignVCenter,
                       boldMetrics.elidedText(LangText(c.text), Qt::ElideRight, w - 2 * mm));
            x += w;
        }
        y += row;
        p.setPen(QPen(Qt::black, mm / 5));
        p.drawLine(0, y, W, y);

        // Rows; a due cell that needs attention is filled and carries its mark as text.
        for (int i = 0; i < perPage && at < rows.size(); ++i, ++at) {
            const FleetDetector& d = rows[at];
            const QString cells[] = {
                d.serial, FleetSensorText(d.sensor), d.firmware, DueText(d.calibrationDue, today),
                DueText(d.bumpDue, today),
                // The day is enough for compliance.
                d.lastSeen.isValid() ? FormatReportDate(d.lastSeen.toLocalTime(), DateFormatIndex)
                                     : QString()};
            // Only the two due columns carry a class. The other columns are Fine, so they never
            // get a fill.
            const FleetDue due[] = {FleetDue::Fine,
                                    FleetDue::Fine,
                                    FleetDue::Fine,
                                    ClassifyDue(d.calibrationDue, today),
                                    ClassifyDue(d.bumpDue, today),
                                    FleetDue::Fine};
            x = 0;
            for (size_t c = 0; c < std::size(columns); ++c) {
                const int w = W * columns[c].width / 1000;
                const QRect cell(x, y, w, row);
                // Overdue cells get a reddish fill and bold text. Soon cells get a yellowish fill.
                // Never and Fine cells are not filled.
                if (due[c] == FleetDue::Overdue) p.fillRect(cell, overdueFill);
                if (due[c] == FleetDue::Soon) p.fillRect(cell, soonFill);
                // The pen is set again for each cell because the row line drawn below leaves a
                // grey pen.
                p.setPen(Qt::black);
                p.setFont(due[c] == FleetDue::Overdue ? boldFont : textFont);
                // A text wider than its column ends in "..." rather than being cut.
                p.drawText(cell.adjusted(mm, 0, -mm, 0), Qt::AlignLeft | Qt::AlignVCenter,
                           (due[c] == FleetDue::Overdue ? boldMetrics : textMetrics)
                               .elidedText(cells[c], Qt::ElideRight, w - 2 * mm));
                x += w;
            }
            y += row;
            p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), mm / 8));
            p.drawLine(0, y, W, y);
        }

        // Footer.
        p.setPen(QPen(Qt::black, mm / 5));
        p.drawLine(0, footerTop, W, footerTop);
        p.setFont(textFont);
        p.drawText(QRect(0, footerTop + mm, W, row), Qt::AlignLeft | Qt::AlignVCenter,
                   MacroExpand(QStringLiteral("%B")) + QStringLiteral(" \u2013 ") +
                       LangText(tTitle));
        p.drawText(QRect(0, footerTop + mm, W, row), Qt::AlignRight | Qt::AlignVCenter,
                   LangText(tPage) + u' ' + QString::number(page + 1) + QStringLiteral(" / ") +
                       QString::number(pages));
        // The callback runs once each page, footer included, is drawn.
        if (eachPage) eachPage();
    }
    // The last argument is true only when every row was drawn.
    return doc.Finish(path, LangText(598), at >= rows.size());
}
