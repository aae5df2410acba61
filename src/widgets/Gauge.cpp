// The progress gauge TGauge (Gauge.h).

#include "Gauge.h"

#include <algorithm>

// Starts as an empty 0..100 bar whose centred text is the percentage that QProgressBar's "%p"
// works out from value and range.
TGauge::TGauge(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setFormat(QStringLiteral("%p%"));
}

void TGauge::SetProgress(int v) {
    setValue(std::clamp(v, minimum(), maximum()));
}

int TGauge::PercentDone() const {
    // The span and product are 64-bit, so a full int range cannot overflow: for range 10..60 at
    // value 35, 25*100/50 gives 50.
    const qint64 span = static_cast<qint64>(maximum()) - minimum();
    if (span <= 0) return 0;
    return static_cast<int>((static_cast<qint64>(value()) - minimum()) * 100 / span);
}
