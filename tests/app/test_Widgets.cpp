// The small display widgets: the gauge keeps its value within its range, the spin edit
// keeps its value within its limits also when the limits move, the 3-D label paints its
// own colours only when opaque.

#include "Gauge.h"
#include "Label3DBorder.h"
#include "RxSpinEdit.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

TEST(Gauge, ProgressStaysWithinItsRange) {
    TGauge gauge;
    gauge.SetMaxValue(128);
    struct Case {
        int set;
        int progress;
        int percent;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{32, 32, 25}, Case{200, 128, 100}, Case{-5, 0, 0}}) {
        gauge.SetProgress(c.set);
        EXPECT_EQ(gauge.Progress(), c.progress) << c.set;
        EXPECT_EQ(gauge.PercentDone(), c.percent) << c.set;
    }
    gauge.SetProgress(120);
    gauge.AddProgress(20);
    EXPECT_EQ(gauge.Progress(), 128);
}

TEST(RxSpinEdit, ValueFollowsTheLimits) {
    TRxSpinEdit spin;
    spin.SetDecimal(1);
    spin.setRange(0, 100);
    spin.SetValue(15.04);
    EXPECT_DOUBLE_EQ(spin.Value(), 15.0);
    spin.SetMaxValue(10);
    EXPECT_DOUBLE_EQ(spin.Value(), 10.0);
    spin.SetMinValue(12); // the maximum moves along
    EXPECT_DOUBLE_EQ(spin.Value(), 12.0);
    spin.SetValue(-3);
    EXPECT_DOUBLE_EQ(spin.Value(), 12.0);
}

TEST(Label3DBorder, OpaqueLabelPaintsItsColour) {
    QWidget parent;
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    parent.resize(200, 40);
    auto* label = new TLabel3DBorder(&parent);
    label->setGeometry(0, 0, 200, 40);
    label->SetColor(QColor(0, 255, 0));
    label->SetTransparent(true);
    EXPECT_EQ(parent.grab().toImage().pixelColor(100, 20), QColor(0xF5, 0xF5, 0xF5));
    label->SetTransparent(false);
    EXPECT_EQ(parent.grab().toImage().pixelColor(100, 20), QColor(0, 255, 0));
    EXPECT_TRUE(label->alignment() & Qt::AlignVCenter);
    label->SetHorizontalAlignment(Qt::AlignRight);
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace
