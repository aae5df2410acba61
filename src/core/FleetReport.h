#pragma once
// What the fleet window and `sgdtool fleet report` show of the fleet history: each due date
// classified against a given day, the texts of the marks, the table as CSV and the
// compliance report as PDF. No widgets: the PDF is drawn with Qt's own PDF writer, so the
// command-line tool makes the same report as the window.
//
// A due date is "overdue" once its day has passed, "due within 30 days" from that day
// until 30 days ahead (0 on the day itself), "fine" later and "never" when the detector's
// stamp is unset. The order of urgency, used by the report and by sorting a due column:
// overdue (longest overdue first), never, due within 30 days (soonest first), fine.

#include "FleetStore.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Days ahead that count as "due within".
constexpr int kFleetDueSoonDays = 30;

// In order of urgency.
enum class FleetDue { Overdue, Never, Soon, Fine };

FleetDue ClassifyDue(const std::optional<QDate>& due, const QDate& today);
// The more urgent of the detector's calibration and bump due dates.
FleetDue DetectorDue(const FleetDetector& d, const QDate& today);

// The mark of a due date: "OVERDUE", "due in 12 d", "never", or empty when fine.
QString DueMark(const std::optional<QDate>& due, const QDate& today);
// The date in the report's date format followed by its mark, or the "never" word alone.
QString DueText(const std::optional<QDate>& due, const QDate& today);
// A key that sorts due dates in order of urgency (see above).
qint64 DueSortKey(const std::optional<QDate>& due, const QDate& today);

// The sensor's gas name from the sensor table, or its code when the table does not know it.
QString FleetSensorText(int code);
// The local date and time of a record in the report's formats; empty when unknown.
QString FleetTimeText(const QDateTime& t);
// An action's name in the current language.
QString FleetActionText(FleetAction a);
// "Completed" for status 0, else the status line's outcome word with the code.
QString FleetStatusText(uint8_t status);

// The fleet's counts in one line: detectors, overdue, never, due within 30 days.
QString FleetSummaryText(const QList<FleetDetector>& detectors, const QDate& today);

// The detectors in the report's order: by the more urgent due date of each, in order of
// urgency, then by serial number.
QList<FleetDetector> FleetReportOrder(QList<FleetDetector> detectors, const QDate& today);

// The table as CSV in the order given: a "SEP=" line, the header and one line per detector,
// fields separated by the locale's CSV separator (quoted when they hold it, a quote or a line
// end), numbers without group separators, in the system's 8-bit code page, lines ending CR LF.
QByteArray FleetCsvBytes(const QList<FleetDetector>& detectors, const QDate& today);
// Writes the CSV whole or not at all; an empty text on success, else the file name and the
// system's error text.
QString ExportFleetCsv(const QString& path, const QList<FleetDetector>& detectors,
                       const QDate& today);

// The compliance report: A4 pages with a header (title, date made, the fleet's counts), every
// detector in the report's order with its due dates and marks, and a footer with the page
// number and count, in the current language's texts and `fontName`. Written whole or not at
// all; an empty text on success, else the file name and what failed. `eachPage` runs after
// every page drawn (the window keeps itself painted there).
QString WriteFleetReport(const QString& path, const QList<FleetDetector>& detectors,
                         const QDateTime& now, const QString& fontName,
                         const std::function<void()>& eachPage = {});
