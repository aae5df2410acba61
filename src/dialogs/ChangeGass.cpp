// The span gas change window (ChangeGass.h).

#include "ChangeGass.h"

#include "FactoryCommands.h"
#include "Label3DBorder.h"
#include "RxSpinEdit.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>

namespace {
const QColor kLime{0x00, 0xFF, 0x00};
const QColor kRed{0xFF, 0x00, 0x00};
const QColor kWhite{0xFF, 0xFF, 0xFF};
const QColor kBlack{0x00, 0x00, 0x00};
} // namespace

TChangeGasDlg::TChangeGasDlg(TComSGD& link, QWidget* parent) : QDialog(parent), FLink(link) {
    setObjectName(QStringLiteral("TChangeGasDlg"));
    KeepWindowPlace(this, QStringLiteral("SpanGas"));
    setModal(true);
    // The spin starts at 18.0 in a range of 0 to 100 with one decimal. The English caption and
    // button text set here are replaced by the language texts in Prepare.
    SpanGasLabel = new TLabel3DBorder(QStringLiteral("Calibration Gas"));
    SpanGasLabel->setObjectName(QStringLiteral("SpanGasLabel"));
    SpanGasLabel->SetHorizontalAlignment(Qt::AlignCenter);
    SpanGasSpin = new TRxSpinEdit;
    SpanGasSpin->setObjectName(QStringLiteral("SpanGasSpin"));
    SpanGasSpin->SetDecimal(1);
    SpanGasSpin->setSingleStep(0.1);
    SpanGasSpin->SetMinValue(0);
    SpanGasSpin->SetMaxValue(100);
    SpanGasSpin->SetValue(18.0);
    QFont big = SpanGasSpin->font();
    big.setPointSize(16);
    big.setBold(true);
    SpanGasSpin->setFont(big);
    ChangeBtn = new QPushButton(QStringLiteral("Change"));
    ChangeBtn->setObjectName(QStringLiteral("ChangeBtn"));
    ChangeBtn->setAutoDefault(false);
    ResLabel = new TLabel3DBorder;
    ResLabel->setObjectName(QStringLiteral("ResLabel"));
    ResLabel->SetHorizontalAlignment(Qt::AlignCenter);
    ResLabel->setMinimumHeight(30);

    auto* grid = new QGridLayout(this);
    grid->addWidget(SpanGasLabel, 0, 0);
    grid->addWidget(SpanGasSpin, 0, 1);
    grid->addWidget(ChangeBtn, 0, 2);
    grid->addWidget(ResLabel, 1, 0, 1, 3);
    connect(ChangeBtn, &QPushButton::clicked, this, &TChangeGasDlg::ChangeBtnClick);
}

void TChangeGasDlg::Prepare() {
    // ShowDlg calls this before each showing, so captions and fonts follow the current language
    // and dialog font.
    setWindowTitle(LangText(289));
    ChangeBtn->setText(LangText(64));
    SpanGasLabel->setText(LangText(232));
    SpanGasSpin->setAccessibleName(LangText(232));
    // The spin and the result keep their own size and weight but take the dialog's font family.
    QFont f = SpanGasSpin->font();
    f.setFamily(font().family());
    SpanGasSpin->setFont(f);
    QFont r = ResLabel->font();
    r.setFamily(font().family());
    r.setBold(true);
    ResLabel->setFont(r);
    // The label and the button take the spin's height so the three controls line up in the first
    // row.
    const int h = SpanGasSpin->sizeHint().height();
    SpanGasLabel->setFixedHeight(h);
    ChangeBtn->setFixedHeight(h);
    ResLabel->SetTransparent(false);
    SpanGasLabel->SetTransparent(false);
    ResLabel->SetColor(kWhite);
    setMinimumWidth(380);
}

void TChangeGasDlg::ShowDlg() {
    Prepare();
    exec();
}

void TChangeGasDlg::ChangeBtnClick() {
    SpanGasSpin->interpretText();
    // repaint draws the cleared white result at once, before the blocking change below holds up
    // the event loop.
    ResLabel->clear();
    ResLabel->SetColor(kWhite);
    ResLabel->repaint();
    // The button stays off and the wait cursor stays shown until the change returns, so no second
    // change can start.
    ChangeBtn->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The pause repaints the window but takes no input: nothing can start meanwhile.
    const SpanGasChange r = ChangeSpanGas(FLink, SpanGasSpin->Value(), [](float s) {
        WaitSeconds(s, QEventLoop::ExcludeUserInputEvents);
    });
    // The result line comes from the change itself; success is black on lime, failure white on
    // red.
    ResLabel->setText(r.line);
    ResLabel->SetColor(r.ok() ? kLime : kRed);
    ResLabel->SetFontColor(r.ok() ? kBlack : kWhite);
    ChangeBtn->setEnabled(true);
    QApplication::restoreOverrideCursor();
}
