#pragma once
// Counts the paint events of the widget it is installed on (installEventFilter): whether a
// window has painted, and how often.

#include <QEvent>
#include <QObject>

class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};
