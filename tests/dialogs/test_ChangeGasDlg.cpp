// The span gas change window against the virtual detector: the result line from the value
// read back in black on lime, or the failure text in white on red.
#include "CalDialogFixture.h"
#include "ChangeGass.h"
#include "Label3DBorder.h"
#include "RxSpinEdit.h"

#include <QPushButton>

namespace {
class ChangeGasDlgTest : public CalDialogFixture {};
} // namespace

TEST_F(ChangeGasDlgTest, ChangeShowsTheValueReadBack) {
    UseLanguage(QStringLiteral("ENGLISH"));
    SetDetectorSpan(180);
    TChangeGasDlg dlg(Link);
    dlg.Prepare();
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), LangText(289));
    EXPECT_EQ(dlg.ChangeBtn->text(), LangText(64));
    EXPECT_EQ(dlg.SpanGasLabel->text(), LangText(232));
    EXPECT_DOUBLE_EQ(dlg.SpanGasSpin->Value(), 18.0);
    EXPECT_DOUBLE_EQ(dlg.SpanGasSpin->MaxValue(), 100.0);
    dlg.SpanGasSpin->SetValue(25.5);
    QTest::mouseClick(dlg.ChangeBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.ResLabel->text(), "[H2S] 18.0 => 25.5");
    EXPECT_EQ(Background(dlg.ResLabel), QColor(0, 255, 0));
    EXPECT_EQ(TextColor(dlg.ResLabel), QColor(0, 0, 0));
    EXPECT_TRUE(dlg.ChangeBtn->isEnabled());
    const QImage shot = dlg.grab().toImage();
    Keep(shot, "spangas-changed.png");
    EXPECT_EQ(PaintedAt(shot, &dlg, dlg.ResLabel), QColor(0, 255, 0));
}

TEST_F(ChangeGasDlgTest, AFailureShowsTheFailureLine) {
    UseLanguage(QStringLiteral("ENGLISH"));
    Det.setFault(0x91, {sim::FaultKind::Refuse, -1, 0, {}});
    TChangeGasDlg dlg(Link);
    dlg.Prepare();
    dlg.show();
    QTest::mouseClick(dlg.ChangeBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.ResLabel->text(), LangText(486));
    EXPECT_EQ(Background(dlg.ResLabel), QColor(255, 0, 0));
    EXPECT_EQ(TextColor(dlg.ResLabel), QColor(255, 255, 255));
    EXPECT_TRUE(Dialogs.calls.empty()); // no box
    const QImage shot = dlg.grab().toImage();
    Keep(shot, "spangas-failed.png");
    EXPECT_EQ(PaintedAt(shot, &dlg, dlg.ResLabel), QColor(255, 0, 0));
}

TEST_F(ChangeGasDlgTest, ATypedValueBeyondTheLimitsIsNotTaken) {
    // 5000 typed into the spin edit: the edit refuses what passes 100, so the detector never
    // gets a value its field would wrap (5000.0 would be stored as -1553.6).
    SetDetectorSpan(180);
    TChangeGasDlg dlg(Link);
    dlg.Prepare();
    dlg.show();
    QTest::keyClick(dlg.SpanGasSpin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dlg.SpanGasSpin, QStringLiteral("5000"));
    QTest::mouseClick(dlg.ChangeBtn, Qt::LeftButton);
    const double taken = dlg.SpanGasSpin->Value();
    EXPECT_LE(taken, 100.0);
    EXPECT_GE(taken, 0.0);
    const auto gas = Det.gasBlock();
    const int stored = static_cast<int16_t>(gas[20] << 8 | gas[21]);
    EXPECT_EQ(stored, static_cast<int>(std::lround(taken * 10)));
    EXPECT_TRUE(dlg.ResLabel->text().startsWith(QStringLiteral("[H2S] 18.0 => ")))
        << dlg.ResLabel->text().toStdString();
}
