// The connection check window: the report, copying it, and running the check again
// (ConnectionCheckDlg.h).

#include "ConnectionCheckDlg.h"

#include "ConnectionHelp.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TConnectionCheckDlg::TConnectionCheckDlg(QWidget* parent, std::function<ConnectionReport()> run)
    : QDialog(parent), FRun(std::move(run)) {
    setObjectName(QStringLiteral("ConnectionCheckDlg"));
    KeepWindowPlace(this, QStringLiteral("ConnectionCheck"));
    setWindowTitle(LangText(340));
    // With no run given, RunConnectionCheck is used. Its callback processes pending events other
    // than user input, so the window keeps painting during the check without taking clicks.
    if (!FRun)
        FRun = [] {
            return RunConnectionCheck(
                [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
        };

    SummaryLabel = new QLabel(this);
    SummaryLabel->setWordWrap(true);
    ReportEdit = new QPlainTextEdit(this);
    ReportEdit->setReadOnly(true);
    ReportEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    CopyBtn = new QPushButton(LangText(512), this);
    AgainBtn = new QPushButton(LangText(341), this);
    CloseBtn = new QPushButton(LangText(54), this);
    // Copy puts the same text the report box shows on the clipboard.
    connect(CopyBtn, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(FReport.Text()); });
    connect(AgainBtn, &QPushButton::clicked, this, &TConnectionCheckDlg::Check);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CopyBtn);
    buttons->addWidget(AgainBtn);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SummaryLabel);
    layout->addWidget(ReportEdit, 1);
    layout->addLayout(buttons);
    resize(640, 360);
}

void TConnectionCheckDlg::Check() {
    // All three buttons are off during the check, so Again cannot start a second check inside the
    // first.
    for (QPushButton* b : {CopyBtn, AgainBtn, CloseBtn})
        b->setEnabled(false);
    SummaryLabel->setText(LangText(342));
    ReportEdit->clear();
    // A direct repaint shows the waiting text and the empty report before the check blocks; a
    // hidden window is not painted.
    if (isVisible()) repaint();
    FReport = FRun();
    // The summary depends only on the report's answered flag.
    SummaryLabel->setText(FReport.answered ? LangText(343) : LangText(344));
    ReportEdit->setPlainText(FReport.Text());
    for (QPushButton* b : {CopyBtn, AgainBtn, CloseBtn})
        b->setEnabled(true);
}
