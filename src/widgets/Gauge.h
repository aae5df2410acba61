#pragma once
// A progress gauge: a horizontal bar filled in proportion to Progress between MinValue
// and MaxValue, with the percentage in its middle.

#include <QProgressBar>

class TGauge : public QProgressBar {
    Q_OBJECT
  public:
    explicit TGauge(QWidget* parent = nullptr);

    int Progress() const { return value(); }
    // Values outside the limits are taken as the nearer limit.
    void SetProgress(int v);
    void AddProgress(int delta) { SetProgress(value() + delta); }
    int MinValue() const { return minimum(); }
    int MaxValue() const { return maximum(); }
    void SetMinValue(int v) { setMinimum(v); }
    void SetMaxValue(int v) { setMaximum(v); }
    // Filled share in whole percent (0 when the range is empty).
    int PercentDone() const;
};
