// The data log chart: min/max per pixel column, over-range marks, alarm and status lanes,
// zoom, pan and pick (DataLogChart.h).

#include "DataLogChart.h"

#include "DataLog.h"
#include "StUtils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

// LangText: 39 40 41 42 43 263 264 265 266 267 268 552

namespace {

const QColor kPlotBack(0xFB, 0xFB, 0xFD);
const QColor kGrid(0xE3, 0xE5, 0xEA);
const QColor kAxisText(0x50, 0x55, 0x60);
const QColor kLine(0x1F, 0x5F, 0xBF);
const QColor kOverRange(0xB7, 0x1C, 0x1C);
const QColor kLaneBack(0xF0, 0xF1, 0xF4);

// A flag bit, the language text of its name and its colour, used for the legend and the lanes.
struct Flag {
    uint8_t bit;
    int text;
    QColor color;
};
// Most pressing first: a column shows the first flag it has.
const Flag kAlarms[] = {{0x08, 42, QColor(0xD3, 0x2F, 0x2F)},
                        {0x04, 41, QColor(0xF5, 0x7C, 0x00)},
                        {0x10, 43, QColor(0x45, 0x5A, 0x64)},
                        {0x02, 40, QColor(0x7B, 0x1F, 0xA2)},
                        {0x01, 39, QColor(0x19, 0x76, 0xD2)}};
// The status lane uses the same rule as the alarms: the earliest entry here whose bit is set
// colours the column.
const Flag kStatus[] = {
    {0x04, 263, QColor(0xAD, 0x14, 0x57)}, {0x08, 264, QColor(0x6D, 0x4C, 0x41)},
    {0x10, 265, QColor(0xE6, 0x4A, 0x19)}, {0x80, 268, QColor(0x02, 0x88, 0xD1)},
    {0x20, 266, QColor(0xF9, 0xA8, 0x25)}, {0x40, 267, QColor(0x9E, 0x9D, 0x24)}};

// Returns the first of the `n` flags whose bit is set in `bits`, so array order decides a column's
// colour; null when no bit matches.
const Flag* firstFlag(const Flag* flags, size_t n, uint8_t bits) {
    for (size_t i = 0; i < n; ++i)
        if (bits & flags[i].bit) return &flags[i];
    return nullptr;
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most `count` parts.
double niceStep(double span, int count) {
    // A non-positive or NaN span, or no parts, gives a step of 1. Example: span 37 in 5 parts
    // gives raw 7.4 with magnitude 1; 1, 2 and 5 fall short, so the step is 10.
    if (!(span > 0) || count < 1) return 1;
    const double raw = span / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) return m * mag;
    return 10 * mag;
}

int decimalsOf(double step) {
    // Gives enough decimals to show one step: 0.5 gives 1 and 0.05 gives 2, capped at 3. The small
    // subtraction keeps 0.1 at 1 when log10 lands a hair past 1.
    return step >= 1 ? 0 : std::min(3, int(std::ceil(-std::log10(step) - 1e-9)));
}

// A step of whole seconds, minutes, hours or days that cuts `span` seconds into at most
// `count` parts: the ticks of a dated axis.
double timeStep(double span, int count) {
    static const double steps[] = {1,       2,       5,        10,      15,     30,     60,
                                   120,     300,     600,      900,     1800,   3600,   7200,
                                   10800,   21600,   43200,    86400,   172800, 604800, 1209600,
                                   2592000, 7776000, 15552000, 31536000};
    // Takes the first table step that fits: 3000 seconds in at most 6 parts skips 300 (10 parts)
    // and takes 600. Spans past the table use a 1-2-5 step of whole days.
    for (double s : steps)
        if (span / s <= count) return s;
    return niceStep(span / 86400, count) * 86400;
}

// The height of each of the two lanes under the plot, and the gap above each lane.
constexpr int kLaneHeight = 10;
constexpr int kLaneGap = 4;

} // namespace

TDataLogChart::TDataLogChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(360, 240);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole widget itself, so Qt need not clear it first. Strong focus lets
    // the keys below reach the chart.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
}

void TDataLogChart::SetTexts(const QString& timeAxis, const QString& readingAxis,
                             const QString& alarmLane, const QString& statusLane) {
    FTimeAxis = timeAxis;
    FReadingAxis = readingAxis;
    FAlarmLane = alarmLane;
    FStatusLane = statusLane;
    update();
}

void TDataLogChart::SetRecords(Records records, const DataLogClock& clock) {
    FRecords = std::move(records);
    FClock = clock;
    // The OR of every record's alarm and status bits, and whether any record is over range, decide
    // which legend entries appear.
    FAllAlarms = FAllStatus = 0;
    FAnyOverRange = false;
    double first = 0, last = 0;
    if (FRecords && DataLogAxisRange(*FRecords, FClock, first, last)) {
        for (const RSGDDataLog& r : *FRecords) {
            FAllAlarms |= r.mAlarm;
            FAllStatus |= r.mStatus;
            FAnyOverRange |= DataLogOverRange(r);
        }
        FFullFrom = first;
        // The full range ends one unit past the last record, so a single record still gives a span
        // above zero. If no range is found, the span stays 0 and SetView ignores every request.
        FFullTo = last + 1;
    } else {
        FFullFrom = FFullTo = 0;
    }
    FFrom = FFullFrom;
    FTo = FFullTo;
    update();
    // New records always show the whole range, and viewChanged is emitted even when the numbers
    // did not change.
    emit viewChanged(FFrom, FTo);
}

void TDataLogChart::SetView(double from, double to) {
    const double full = FFullTo - FFullFrom;
    if (full <= 0) return;
    // The span is held between kMinSpan (or the whole range, if shorter) and the whole range. The
    // start is then moved so the view stays inside. Example: full 0 to 1000 and a request for 900
    // to 1100 give span 200, moved back to 800 to 1000.
    double span = std::clamp(to - from, std::min(kMinSpan, full), full);
    from = std::clamp(from, FFullFrom, FFullTo - span);
    // An unchanged view neither repaints nor signals, so drags that hit a bound do not repeat
    // signals.
    if (from == FFrom && from + span == FTo) return;
    FFrom = from;
    FTo = from + span;
    update();
    emit viewChanged(FFrom, FTo);
}

void TDataLogChart::Zoom(double factor, double at) {
    // A factor above 1 zooms in and one below 1 zooms out; zero or less is ignored.
    if (factor <= 0) return;
    const double span = (FTo - FFrom) / factor;
    // The time `at` keeps its share of the width. Example: view 0 to 100, factor 2 at 25 gives
    // share 0.25, span 50 and view 12.5 to 62.5, so 25 is still a quarter across.
    const double share = FTo > FFrom ? (at - FFrom) / (FTo - FFrom) : 0.5;
    SetView(at - share * span, at - share * span + span);
}

void TDataLogChart::CenterOn(double time) {
    // Keeps the current span; SetView pulls the view back inside the range near either end.
    const double span = FTo - FFrom;
    SetView(time - span / 2, time + span / 2);
}

std::vector<TDataLogChart::LegendEntry> TDataLogChart::Legend() const {
    std::vector<LegendEntry> entries;
    // Entries come in the order alarms, over range, status, each in its table's order; their boxes
    // are laid out below.
    for (const Flag& f : kAlarms)
        if (FAllAlarms & f.bit) entries.push_back({QRect(), f.color, LangText(f.text)});
    if (FAnyOverRange) entries.push_back({QRect(), kOverRange, LangText(552)});
    for (const Flag& f : kStatus)
        if (FAllStatus & f.bit) entries.push_back({QRect(), f.color, LangText(f.text)});
    // Flowed into as many lines as the width needs.
    const QFontMetrics fm(font());
    // Lines start at the plot's left edge, the width of "-00000.0" plus 14, the same value
    // PlotRect uses.
    const int left = fm.horizontalAdvance(QStringLiteral("-00000.0")) + 14;
    int x = left, y = 6;
    for (LegendEntry& e : entries) {
        const int w = fm.horizontalAdvance(e.text) + 14;
        // An entry moves to a new line only if it is not first on its line, so a text wider than
        // the chart gets a line of its own.
        if (x > left && x + w > width() - 8) {
            x = left;
            y += fm.height() + 2;
        }
        e.box = QRect(x, y, w, fm.height());
        x += w + 12;
    }
    return entries;
}

QRect TDataLogChart::PlotRect() const {
    const QFontMetrics fm(font());
    // The legend is laid out again on each call, so the plot top follows the number of legend
    // lines at the current width.
    const auto legend = Legend();
    const int legendBottom = legend.empty() ? 6 : legend.back().box.bottom() + 1;
    const int left = fm.horizontalAdvance(QStringLiteral("-00000.0")) + 14;
    const int top = legendBottom + fm.height() + 10; // the reading axis title under the legend
    // Room below the plot for the two lanes with their gaps and two text lines: the time tick
    // labels and the time axis title.
    const int bottom = 2 * (kLaneHeight + kLaneGap) + 2 * fm.height() + 14;
    // Neither side drops under 10 pixels, so the divisions by the plot's size in TimeAt and
    // paintEvent have non-zero divisors.
    return QRect(left, top, std::max(10, width() - left - 16),
                 std::max(10, height() - top - bottom));
}

double TDataLogChart::TimeAt(double x) const {
    const QRect p = PlotRect();
    // Linear in x: the plot's left edge gives FFrom and a full width later gives FTo; points
    // outside the plot give times outside the view.
    return FFrom + (x - p.left()) * (FTo - FFrom) / p.width();
}

void TDataLogChart::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics fm(font());
    const QRect p = PlotRect();
    g.fillRect(p, kPlotBack);

    // Legend: the flags that occur in the log, above the plot.
    for (const LegendEntry& e : Legend()) {
        g.fillRect(QRect(e.box.left(), e.box.top() + (fm.height() - 10) / 2, 10, 10), e.color);
        g.setPen(kAxisText);
        g.drawText(e.box.adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, e.text);
    }
    g.setPen(kAxisText);
    g.drawText(QRect(4, p.top() - fm.height() - 4, p.left() + 200, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, FReadingAxis);

    // One column per pixel of plot width; ReduceDataLog gives each column its lowest and highest
    // reading and its flags.
    const int columns = p.width();
    const std::vector<DataLogColumn> cols =
        FRecords ? ReduceDataLog(*FRecords, FFrom, FTo, columns, FClock)
                 : std::vector<DataLogColumn>();

    // The reading range of what is shown, with zero in it and a little room above.
    double lo = 0, hi = 0;
    bool any = false;
    // lo and hi start at 0, so zero is always inside the reading range.
    for (const DataLogColumn& c : cols)
        if (c.inRange) {
            lo = std::min(lo, double(c.min));
            hi = std::max(hi, double(c.max));
            any = true;
        }
    // A flat or empty range gets a height of 1 so yOf does not divide by zero.
    if (!any || hi - lo < 1e-6) hi = lo + 1;
    // Aims for a grid line about every two text lines, at least 2 parts. lo is rounded down to a
    // step, and hi, with 5% room, is rounded up. Example: readings 0 to 37 with step 10 give 0 to
    // 40, since 37 times 1.05 is 38.85.
    const double ystep = niceStep(hi - lo, std::max(2, p.height() / (fm.height() * 2)));
    lo = std::floor(lo / ystep) * ystep;
    hi = std::ceil(hi * 1.05 / ystep) * ystep;
    // lo lands on the bottom pixel row and hi on the top one.
    auto yOf = [&](double v) { return p.bottom() - (v - lo) * (p.height() - 1) / (hi - lo); };

    // Grid and axis texts.
    const int yDecimals = decimalsOf(ystep);
    // The half step of slack keeps the top line when the repeated additions drift below hi.
    for (double v = lo; v <= hi + ystep / 2; v += ystep) {
        const double y = yOf(v);
        g.setPen(kGrid);
        g.drawLine(QPointF(p.left(), y), QPointF(p.right(), y));
        g.setPen(kAxisText);
        g.drawText(QRectF(0, y - fm.height() / 2.0, p.left() - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', yDecimals));
    }
    const int laneTop = p.bottom() + 1 + kLaneGap;
    const int labelsTop = laneTop + 2 * (kLaneHeight + kLaneGap);
    // Undated logs show plain axis numbers, with ticks on multiples of a niceStep step.
    if (FTo > FFrom && !FClock.dated) {
        const int maxTicks =
            std::max(2, p.width() / (fm.horizontalAdvance(QStringLiteral("00000000")) + 24));
        const double xstep = niceStep(FTo - FFrom, maxTicks);
        for (double t = std::ceil(FFrom / xstep) * xstep; t < FTo; t += xstep) {
            const double x = p.left() + (t - FFrom) * p.width() / (FTo - FFrom);
            g.setPen(kGrid);
            g.drawLine(QPointF(x, p.top()), QPointF(x, p.bottom()));
            g.setPen(kAxisText);
            g.drawText(QRectF(x - 60, labelsTop, 120, fm.height()), Qt::AlignCenter,
                       QString::number(t, 'f', 0));
        }
    } else if (FTo > FFrom) {
        // Local dates and times: ticks on whole local minutes, hours or days; the date is
        // written at the first tick and wherever the day changes.
        const QString widest = FormatReportDate(QDateTime::currentDateTime(), DateFormatIndex) +
                               QStringLiteral(" 00:00");
        const double labelWidth = fm.horizontalAdvance(widest) + 16;
        const int maxTicks = std::max(2, int(p.width() / labelWidth));
        const double xstep = timeStep(FTo - FFrom, maxTicks);
        const auto localAt = [](double t) {
            return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t * 1000)));
        };
        // Ticks are placed in local time by shifting with the UTC offset at the view start.
        // Example: with an offset of 3600 and a step of 3600, they fall on whole local hours. The
        // offset at FFrom is used across the whole view.
        const double offset = localAt(FFrom).offsetFromUtc();
        QDate lastDay;
        for (double t = std::ceil((FFrom + offset) / xstep) * xstep - offset; t < FTo; t += xstep) {
            const double x = p.left() + (t - FFrom) * p.width() / (FTo - FFrom);
            const QDateTime at = localAt(t);
            // Steps of a day or more show the date only, steps under a minute show seconds, and
            // the rest show hours and minutes.
            QString label = xstep >= 86400 ? FormatReportDate(at, DateFormatIndex)
                            : xstep < 60   ? at.toString(QStringLiteral("HH:mm:ss"))
                                           : at.toString(QStringLiteral("HH:mm"));
            // The date is added at the first tick, since lastDay starts invalid, and at each tick
            // that falls on a new day.
            if (xstep < 86400 && at.date() != lastDay)
                label = FormatReportDate(at, DateFormatIndex) + QLatin1Char(' ') + label;
            lastDay = at.date();
            g.setPen(kGrid);
            g.drawLine(QPointF(x, p.top()), QPointF(x, p.bottom()));
            g.setPen(kAxisText);
            g.drawText(QRectF(x - labelWidth, labelsTop, 2 * labelWidth, fm.height()),
                       Qt::AlignCenter, label);
        }
    }
    g.setPen(kAxisText);
    g.drawText(QRect(p.left(), labelsTop + fm.height() + 2, p.width(), fm.height()),
               Qt::AlignCenter, FTimeAxis);

    // Lanes.
    g.drawText(QRect(0, laneTop - 2, p.left() - 6, kLaneHeight + 4),
               Qt::AlignRight | Qt::AlignVCenter, FAlarmLane);
    g.drawText(QRect(0, laneTop + kLaneHeight + kLaneGap - 2, p.left() - 6, kLaneHeight + 4),
               Qt::AlignRight | Qt::AlignVCenter, FStatusLane);
    g.fillRect(QRect(p.left(), laneTop, p.width(), kLaneHeight), kLaneBack);
    g.fillRect(QRect(p.left(), laneTop + kLaneHeight + kLaneGap, p.width(), kLaneHeight),
               kLaneBack);

    // The envelope: each column's lowest and highest reading joined to the next column; an
    // over-range column reaches the top and is marked there.
    QPolygonF line;
    line.reserve(int(cols.size()) * 2);
    // Columns are walked left to right and empty ones are skipped, so the line joins straight
    // across gaps in the log.
    for (int i = 0; i < columns; ++i) {
        const DataLogColumn& c = cols[size_t(i)];
        const double x = p.left() + i + 0.5;
        if (c.count == 0) continue;
        if (const Flag* f = firstFlag(kAlarms, std::size(kAlarms), c.alarm))
            g.fillRect(QRectF(x - 0.5, laneTop, 1, kLaneHeight), f->color);
        if (const Flag* f = firstFlag(kStatus, std::size(kStatus), c.status))
            g.fillRect(QRectF(x - 0.5, laneTop + kLaneHeight + kLaneGap, 1, kLaneHeight), f->color);
        // An over-range column gets a 6-pixel tick at the plot top, and the line goes up to it.
        if (c.overRange) {
            g.fillRect(QRectF(x - 0.5, p.top(), 1, 6), kOverRange);
            line << QPointF(x, p.top());
        }
        if (c.inRange) {
            line << QPointF(x, yOf(c.max));
            // A column with one value adds one point; otherwise the line runs from its top to its
            // bottom, covering the whole min-max range.
            if (c.min != c.max) line << QPointF(x, yOf(c.min));
        }
    }
    g.save();
    // Clipping keeps the line inside the plot frame.
    g.setClipRect(p);
    // A cosmetic one-pixel pen keeps the many points of a whole flash on the painter's fast
    // path; a zoomed stretch with few points is drawn smooth.
    QPen pen(kLine, 1.0);
    pen.setCosmetic(true);
    g.setRenderHint(QPainter::Antialiasing, line.size() < 1500);
    g.setPen(pen);
    g.drawPolyline(line);
    g.restore();

    g.setPen(QColor(0xB0, 0xB4, 0xBC));
    g.drawRect(p.adjusted(0, 0, -1, -1));
    // A dotted frame around the widget shows that it has keyboard focus.
    if (hasFocus()) {
        g.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        g.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TDataLogChart::wheelEvent(QWheelEvent* event) {
    // A standard wheel notch is 120 units. One notch up zooms in by 1.25 around the time under the
    // pointer, and one notch down zooms out by the same factor.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    Zoom(std::pow(1.25, steps), TimeAt(event->position().x()));
    event->accept();
}

void TDataLogChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The press only records the start; the movement that follows decides between a drag and a
    // click.
    FDragging = true;
    FDragged = false;
    FDragX = event->position().x();
    FDragFrom = FFrom;
    FDragTo = FTo;
    setCursor(Qt::ClosedHandCursor);
}

void TDataLogChart::mouseMoveEvent(QMouseEvent* event) {
    if (!FDragging) return;
    const double dx = event->position().x() - FDragX;
    // Movement of more than 3 pixels turns the press into a drag until release; less still counts
    // as a click.
    if (std::abs(dx) > 3) FDragged = true;
    if (!FDragged) return;
    // The shift is measured from the view at press time, so the view follows the pointer; dragging
    // right shows earlier times.
    const double dt = dx * (FDragTo - FDragFrom) / PlotRect().width();
    SetView(FDragFrom - dt, FDragTo - dt);
}

void TDataLogChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FDragging) return;
    FDragging = false;
    setCursor(Qt::OpenHandCursor);
    // A drag, a log with no records or a release outside the plot picks nothing.
    if (FDragged || !FRecords || FRecords->empty()) return;
    if (!PlotRect().contains(event->position().toPoint())) return;
    const double t = TimeAt(event->position().x());
    int best = -1;
    double bestGap = 0;
    // A linear search for the record nearest in time; a tie keeps the earlier index because the
    // test is strictly less.
    for (size_t i = 0; i < FRecords->size(); ++i) {
        const double gap = std::abs(FClock.AxisOf((*FRecords)[i].mTime) - t);
        if (best < 0 || gap < bestGap) {
            best = int(i);
            bestGap = gap;
        }
    }
    emit recordPicked(best);
}

void TDataLogChart::keyPressEvent(QKeyEvent* event) {
    const double span = FTo - FFrom;
    switch (event->key()) {
    case Qt::Key_Plus:
        ZoomIn();
        break;
    case Qt::Key_Minus:
        ZoomOut();
        break;
    case Qt::Key_Left:
        // Arrow keys pan by a tenth of the span; SetView stops them at the ends.
        SetView(FFrom - span / 10, FTo - span / 10);
        break;
    case Qt::Key_Right:
        SetView(FFrom + span / 10, FTo + span / 10);
        break;
    case Qt::Key_Home:
        ShowAll();
        break;
    default:
        // Other keys go to QWidget so they are not swallowed.
        QWidget::keyPressEvent(event);
    }
}
