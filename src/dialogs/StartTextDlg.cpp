// The start-up text window (StartTextDlg.h).

#include "StartTextDlg.h"

#include "ResultMessages.h"
#include "StUtils.h"
#include "WindowPlace.h"
#include "WriteVerify.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Texts: caption and buttons, the refusals, the outcomes.
// LangText: 72 74 75 76 77 78 79 80

TStartTextDlg::TStartTextDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FLink(link), FDialogs(dialogs) {
    setObjectName(QStringLiteral("StartTextDlg"));
    KeepWindowPlace(this, QStringLiteral("StartText"));
    TextLabel = new QLabel(QStringLiteral("Start-up Text"), this);
    TextEdit = new QLineEdit(this);
    TextEdit->setObjectName(QStringLiteral("StartTextEdit"));
    // The edit refuses typing beyond kStartTextLength characters; CheckStartText still checks the
    // text before any write.
    TextEdit->setMaxLength(kStartTextLength);
    TextLabel->setBuddy(TextEdit);
    ReadBtn = new QPushButton(QStringLiteral("Read"), this);
    WriteBtn = new QPushButton(QStringLiteral("Write"), this);
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* b : {ReadBtn, WriteBtn, CloseBtn})
        b->setMinimumSize(104, 28);
    ResultLabel = new QLabel(this);
    ResultLabel->setObjectName(QStringLiteral("StartTextResultLabel"));
    ResultLabel->setWordWrap(true);
    ResultLabel->setTextFormat(Qt::PlainText); // it shows what the detector holds
    ResultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines of height keep room for a message that wraps.
    ResultLabel->setMinimumHeight(2 * ResultLabel->fontMetrics().lineSpacing());

    // The edit takes the added width of an enlarged window, the result line its height.
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(TextLabel);
    textRow->addWidget(TextEdit, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ReadBtn);
    buttons->addWidget(WriteBtn);
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    auto* column = new QVBoxLayout(this);
    column->addLayout(textRow);
    column->addLayout(buttons);
    column->addWidget(ResultLabel, 1);
    connect(ReadBtn, &QPushButton::clicked, this, &TStartTextDlg::ReadBtnClick);
    connect(WriteBtn, &QPushButton::clicked, this, &TStartTextDlg::WriteBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    resize(400, 130);
}

void TStartTextDlg::Prepare(const QString& text) {
    // Every visible text comes from the language here, replacing the English placeholders set in
    // the constructor.
    setWindowTitle(LangText(72));
    TextLabel->setText(LangText(72));
    TextEdit->setAccessibleName(LangText(72));
    WriteBtn->setText(LangText(74));
    ReadBtn->setText(LangText(75));
    CloseBtn->setText(LangText(80));
    TextEdit->setText(text);
    ResultLabel->clear();
    // Room for the texts of this language.
    resize(size().expandedTo(sizeHint()));
}

uint8_t TStartTextDlg::Open() {
    try {
        // OpenUSB's status is returned as it is, 0 meaning open; a thrown exception closes the
        // link and becomes stPortError, so callers always get a status.
        return FLink.OpenUSB(LastComPort, 5.0f);
    } catch (const std::exception&) {
        FLink.ComClose();
        return stPortError;
    }
}

void TStartTextDlg::ShowResult(const QString& text, bool good) {
    QPalette p = ResultLabel->palette();
    p.setColor(QPalette::WindowText, good ? QColor(Qt::darkGreen) : QColor(Qt::red));
    ResultLabel->setPalette(p);
    ResultLabel->setText(text);
}

// All input is disabled while the link is in use, so no second read or write can start from a
// click.
void TStartTextDlg::SetBusy(bool busy) {
    for (QWidget* w : {static_cast<QWidget*>(ReadBtn), static_cast<QWidget*>(WriteBtn),
                       static_cast<QWidget*>(CloseBtn), static_cast<QWidget*>(TextEdit)})
        w->setEnabled(!busy);
}

void TStartTextDlg::ReadBtnClick() {
    SetBusy(true);
    RSGDUnitCFG unit{};
    uint8_t status = Open();
    // The unit block is read only when opening succeeded; CloseUSB gets the final status either
    // way.
    if (status == 0) status = FLink.ReadUnitCFGData(unit);
    FLink.CloseUSB(status);
    SetBusy(false);
    // The status of every read is kept, good or not.
    FLastStatus = status;
    if (status != 0) {
        ShowResult(ResultStatusText(ResultFor(status), LangText(72)), false);
        return;
    }
    TextEdit->setText(StartTextOf(unit));
    ResultLabel->clear();
    // Known is emitted only after a successful read, with the text as the edit shows it.
    emit Known(TextEdit->text());
}

void TStartTextDlg::WriteBtnClick() {
    const QString text = TextEdit->text();
    // A refused text shows a message and returns before the link is opened.
    switch (CheckStartText(text)) {
    case StartTextFault::TooLong:
        FDialogs.Message(LangText(72), LangText(76), IDialogs::Icon::Error);
        return;
    case StartTextFault::NotShown:
        FDialogs.Message(LangText(72), LangText(77), IDialogs::Icon::Error);
        return;
    case StartTextFault::None:
        break;
    }
    SetBusy(true);
    StartTextWrite w;
    w.status = Open();
    if (w.status == 0) w = WriteStartTextVerified(FLink, *StartTextBytes(text));
    // A verify mismatch reaches CloseUSB as 0: the exchange itself went through, only the
    // read-back differed.
    FLink.CloseUSB(w.status == kVerifyMismatch ? 0 : w.status);
    SetBusy(false);
    FLastStatus = w.status;
    // Known follows the read-back, also on a mismatch, so listeners learn what the detector really
    // holds.
    if (w.readBackValid) emit Known(StartTextOf(w.unit));
    // Three outcomes: written and verified, read back different (with the text it holds in
    // quotes), or a link status turned into a message.
    if (w.status == 0)
        ShowResult(LangText(78), true);
    else if (w.status == kVerifyMismatch)
        ShowResult(LangText(79) + QStringLiteral(" \"") + StartTextOf(w.unit) + QLatin1Char('"'),
                   false);
    else
        ShowResult(ResultStatusText(ResultFor(w.status), LangText(72)), false);
}
