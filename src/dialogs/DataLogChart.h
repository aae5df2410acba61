#pragma once
// The data log as a chart: the gas reading over time, drawn as the
// lowest and highest reading of every pixel column (so a whole flash of 98,304 records
// draws as fast as a few hundred), over-range stretches marked at the top, and two lanes
// under it with the alarms and the status flags of each column. The wheel zooms about the
// pointer, a drag pans, a click picks the record nearest in time. With a dated clock the
// time axis is the local date and time (seconds since the epoch inside), else the
// detector's time stamps.

#include "DataLog.h"
#include "GlobalUtils.h"

#include <QWidget>
#include <memory>
#include <vector>

class TDataLogChart : public QWidget {
    Q_OBJECT
  public:
    using Records = std::shared_ptr<const std::vector<RSGDDataLog>>;

    explicit TDataLogChart(QWidget* parent = nullptr);

    // The records to draw (shared with the table) and how their stamps are dated; the view
    // shows them all.
    void SetRecords(Records records, const DataLogClock& clock = {});
    const DataLogClock& Clock() const { return FClock; }
    // The whole log's time span [first, last + 1) on the axis (DataLogClock::AxisOf); empty
    // when there are no records.
    double FullFrom() const { return FFullFrom; }
    double FullTo() const { return FFullTo; }
    // The stretch shown, [from, to).
    double ViewFrom() const { return FFrom; }
    double ViewTo() const { return FTo; }
    // Shows [from, to), kept inside the log and at least kMinSpan wide.
    void SetView(double from, double to);
    // Zooms by `factor` (2: twice as close) about the time `at`.
    void Zoom(double factor, double at);
    void ZoomIn() { Zoom(2.0, (FFrom + FTo) / 2); }
    void ZoomOut() { Zoom(0.5, (FFrom + FTo) / 2); }
    void ShowAll() { SetView(FFullFrom, FFullTo); }
    // Moves the view so that `time` is in its middle, the width kept.
    void CenterOn(double time);

    // The plot area inside the widget (axes, legend and lanes around it).
    QRect PlotRect() const;
    // Axis texts.
    void SetTexts(const QString& timeAxis, const QString& readingAxis, const QString& alarmLane,
                  const QString& statusLane);

    // The narrowest view, in seconds.
    static constexpr double kMinSpan = 60;

  signals:
    void viewChanged(double from, double to);
    // A click in the plot: the index of the record nearest in time.
    void recordPicked(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct LegendEntry {
        QRect box;
        QColor color;
        QString text;
    };
    // The flags that occur in the log with their places above the plot.
    std::vector<LegendEntry> Legend() const;
    double TimeAt(double x) const;
    Records FRecords;
    DataLogClock FClock;
    double FFullFrom = 0, FFullTo = 0, FFrom = 0, FTo = 0;
    QString FTimeAxis, FReadingAxis, FAlarmLane, FStatusLane;
    uint8_t FAllAlarms = 0, FAllStatus = 0;
    bool FAnyOverRange = false;
    bool FDragging = false;
    bool FDragged = false;
    double FDragX = 0, FDragFrom = 0, FDragTo = 0;
};
