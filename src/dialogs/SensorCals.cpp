// The sensor calibration window over the calibration sequence, with its record and
// certificate (SensorCals.h).

#include "SensorCals.h"

#include "CalibrationRecord.h"
#include "Gauge.h"
#include "Label3DBorder.h"
#include "Language.h"
#include "RxSpinEdit.h"
#include "Settings.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Lowest window width in pixels; Prepare goes past it only for a wide warning, and never past the
// room on the screen.
constexpr int kWindowWidth = 548;

// Sets the palette's WindowText role, which QLabel uses for its text colour.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// Takes the font by value and returns a bold copy; a pixelSize of 0 or less keeps the size it had.
QFont bold(QFont f, int pixelSize = 0) {
    f.setBold(true);
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    return f;
}

} // namespace

TSensorCalDlg::TSensorCalDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent, CalTimings timings)
    : QDialog(parent), FLink(link), FDialogs(dialogs), FTimings(timings) {
    setObjectName(QStringLiteral("TSensorCalDlg"));
    KeepWindowPlace(this, QStringLiteral("SensorCalibration"));
    setModal(true);

    InformLabel = new TLabel3DBorder;
    InformLabel->setObjectName(QStringLiteral("InformLabel"));
    SpanGasLabel = new TLabel3DBorder;
    SpanGasLabel->setObjectName(QStringLiteral("SpanGasLabel"));
    SpanGasLabel->SetHorizontalAlignment(Qt::AlignCenter);
    SpanGasSpin = new TRxSpinEdit;
    SpanGasSpin->setObjectName(QStringLiteral("SpanGasSpin"));
    SpanGasSpin->SetDecimal(1);
    SpanGasSpin->setSingleStep(0.1);
    CalUnitLabel = new QLabel;
    CalUnitLabel->setObjectName(QStringLiteral("CalUnitLabel"));
    // The dialog filters this label's events so that a double-click reaches CalUnitLabelDblClick.
    CalUnitLabel->installEventFilter(this);

    CalGuage = new TGauge;
    CalGuage->setObjectName(QStringLiteral("CalGuage"));
    CalGuage->setTextVisible(false);
    CalGuage->setFixedHeight(26);
    CalGuage->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #00FF00; }"));
    // ProgLabel is a child of the gauge, laid over it rather than put in the layout;
    // PlaceProgLabel keeps it inset whenever the gauge is resized, through the event filter
    // installed below.
    ProgLabel = new QLabel(CalGuage);
    ProgLabel->setObjectName(QStringLiteral("ProgLabel"));
    ProgLabel->setAlignment(Qt::AlignCenter);
    CalGuage->installEventFilter(this);

    CalLabel = new QLabel;
    CalLabel->setObjectName(QStringLiteral("CalLabel"));
    CalLabel1 = new QLabel;
    CalLabel1->setObjectName(QStringLiteral("CalLabel1"));
    CalLabel2 = new QLabel;
    CalLabel2->setObjectName(QStringLiteral("CalLabel2"));
    CalResLabel = new TLabel3DBorder;
    CalResLabel->setObjectName(QStringLiteral("CalResLabel"));
    CalResLabel->SetHorizontalAlignment(Qt::AlignCenter);
    CalResLabel->setMinimumHeight(52);

    CalBtn = new QPushButton;
    CalBtn->setObjectName(QStringLiteral("CalBtn"));
    CalAbortBtn = new QPushButton;
    CalAbortBtn->setObjectName(QStringLiteral("CalAbortBtn"));
    CertificateBtn = new QPushButton;
    CertificateBtn->setObjectName(QStringLiteral("CertificateBtn"));
    CloseBtn = new QPushButton;
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    // With autoDefault off no button becomes the dialog's default, so Enter in the spin box
    // presses none of them.
    for (QPushButton* b : {CalBtn, CalAbortBtn, CertificateBtn, CloseBtn}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(30);
    }

    for (QLabel* l : {CalLabel, CalLabel1, CalLabel2, CalUnitLabel})
        l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The name label is held to the spin box's height so that the row lines up.
    SpanGasLabel->setFixedHeight(SpanGasSpin->sizeHint().height());
    auto* spanRow = new QHBoxLayout;
    spanRow->addWidget(SpanGasLabel, 1);
    spanRow->addWidget(SpanGasSpin, 1);
    spanRow->addWidget(CalUnitLabel, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CalBtn);
    buttons->addWidget(CalAbortBtn);
    buttons->addWidget(CertificateBtn);
    buttons->addWidget(CloseBtn);
    auto* column = new QVBoxLayout(this);
    column->addWidget(InformLabel);
    column->addLayout(spanRow);
    column->addWidget(CalGuage);
    column->addWidget(CalLabel);
    column->addWidget(CalLabel1);
    column->addWidget(CalLabel2);
    column->addWidget(CalResLabel);
    column->addStretch(1);
    column->addLayout(buttons);

    // Single-shot and precise: Schedule restarts it for each step at the time the sequence asks
    // for, and Pass runs when it fires.
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TSensorCalDlg::Pass);
    connect(CalBtn, &QPushButton::clicked, this, &TSensorCalDlg::CalBtnClick);
    connect(CalAbortBtn, &QPushButton::clicked, this, &TSensorCalDlg::CalAbortBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &TSensorCalDlg::CloseBtnClick);
    connect(CertificateBtn, &QPushButton::clicked, this, &TSensorCalDlg::CertificateBtnClick);
}

TSensorCalDlg::~TSensorCalDlg() {
    // A window destroyed in the middle of a sequence (the program ends) still aborts the
    // calibration, closes the link and keeps the record.
    FTimer->stop();
    try {
        if (FCal) FCal->Abandon();
    } catch (...) {
        // A destructor never throws; the sequence's own destructor closes the link.
    }
}

void TSensorCalDlg::Prepare(const RSGDCFG& mCFG, int nIdx) {
    // Each Prepare replaces any earlier sequence. The dialog owns FCal, so the this captured by
    // the handlers below stays valid for as long as the sequence exists.
    FCal = std::make_unique<TSensorCalibration>(FLink, FDialogs, mCFG, nIdx, FTimings);
    FCal->Load();
    FCal->OnChange = [this] { ShowView(); };
    // A failed append is only reported; the calibration's result stands either way.
    FCal->OnFinished = [this](const CalRecord& r) {
        const QString error = AppendCalibrationRecord(r);
        if (!error.isEmpty())
            FDialogs.Message(LangText(420), LangText(536) + QLatin1Char('\r') + error,
                             IDialogs::Icon::Error);
    };
    // The sensor's row supplies the name and unit used in the title, the span label, the unit
    // label and the spin's accessible name.
    const RSensorType& row = FCal->FPSensor;

    // The gauge and the result keep their room while hidden, so the window does not grow
    // at the first Calibration click.
    for (QWidget* w : {static_cast<QWidget*>(CalGuage), static_cast<QWidget*>(CalResLabel)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    setWindowTitle(LangText(24) + QStringLiteral(" (") + row.mName + QStringLiteral(")"));
    for (QLabel* l : {CalLabel, CalLabel1, CalLabel2}) {
        l->clear();
        l->setFont(bold(font()));
        // Each message line keeps room for one bold line plus 6 pixels even while empty, so the
        // window height does not jump when texts appear.
        l->setMinimumHeight(QFontMetrics(l->font()).height() + 6);
    }
    InformLabel->setText(QStringLiteral("  ! ") + LangText(106) + QStringLiteral("\n    ") +
                         LangText(107) + QStringLiteral("  "));
    InformLabel->setFont(bold(font()));
    InformLabel->SetColor(kCalRed);
    InformLabel->SetFontColor(kCalWhite);
    InformLabel->SetTransparent(false);

    SpanGasSpin->SetMinValue(0);
    SpanGasSpin->SetMaxValue(FCal->SpinMaximum());
    SpanGasSpin->SetValue(FCal->SpinStart());
    SpanGasLabel->setText(row.mName);
    SpanGasSpin->setAccessibleName(LangText(232) + QStringLiteral(" (") + row.mName +
                                   QStringLiteral(")"));
    SpanGasLabel->SetTransparent(false);
    CalUnitLabel->setText(row.mUnit);
    CalBtn->setText(LangText(24));
    CalAbortBtn->setText(LangText(4));
    CloseBtn->setText(LangText(54));
    CertificateBtn->setText(LangText(535));
    CalAbortBtn->setEnabled(false);
    CertificateBtn->setEnabled(false);
    CalResLabel->setFont(bold(font(), 37));
    CalResLabel->SetTransparent(false);
    CalResLabel->SetColor(kCalWhite);
    CalResLabel->clear();
    CalGuage->hide();
    CalResLabel->hide();

    // A warning wider than the window widens it. One wider than the screen wraps instead, so
    // that the window fits the screen and its buttons stay on it.
    InformLabel->setWordWrap(false);
    // need is the unwrapped warning width plus 24 pixels of margin; room is the available screen
    // width less 32, or need itself when no screen is known, which then never wraps.
    const int need = InformLabel->sizeHint().width() + 24;
    const QScreen* screen = parentWidget() ? parentWidget()->window()->screen() : this->screen();
    const int room = screen ? screen->availableGeometry().width() - 32 : need;
    if (need > room) InformLabel->setWordWrap(true);
    // The width is need clamped between kWindowWidth and room. Example: need 700 and room 1248
    // give 700; need 1400 wraps the warning and gives 1248; need 400 gives 548.
    resize(std::min(std::max(kWindowWidth, need), std::max(kWindowWidth, room)),
           sizeHint().height());
}

void TSensorCalDlg::ShowDlg(const RSGDCFG& mCFG, int nIdx) {
    Prepare(mCFG, nIdx);
    // exec runs a local event loop; the timer and the button slots all run inside it until the
    // dialog closes.
    exec();
}

void TSensorCalDlg::PlaceProgLabel() {
    // Insets the text 32 pixels left and right and 2 top and bottom; max(0, …) keeps a gauge
    // narrower than 64 pixels from giving a negative width.
    ProgLabel->setGeometry(32, 2, std::max(0, CalGuage->width() - 64),
                           std::max(0, CalGuage->height() - 4));
}

bool TSensorCalDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CalGuage && event->type() == QEvent::Resize) PlaceProgLabel();
    if (watched == CalUnitLabel && event->type() == QEvent::MouseButtonDblClick)
        CalUnitLabelDblClick();
    // The filter only watches: every event is passed on through the base class.
    return QDialog::eventFilter(watched, event);
}

// Called through OnChange whenever the sequence changes; it copies the sequence's view into the
// widgets and keeps no state of its own.
void TSensorCalDlg::ShowView() {
    if (!FCal) return;
    const CalView& v = FCal->View();
    QLabel* lines[3] = {CalLabel, CalLabel1, CalLabel2};
    for (int i = 0; i < 3; ++i) {
        lines[i]->setText(v.lines[i].text);
        setTextColor(lines[i], v.lines[i].failed ? kCalRed : kCalBlue);
    }
    // Once shown, the gauge and the result stay visible; nothing here hides them again.
    if (v.started) {
        CalGuage->show();
        CalResLabel->show();
        CalGuage->SetMaxValue(v.progressMax);
        CalGuage->SetProgress(v.progress);
        ProgLabel->setText(v.progressText);
    }
    switch (v.verdict) {
    case CalVerdict::OK:
        CalResLabel->setText(QStringLiteral("OK"));
        CalResLabel->SetColor(kCalLime);
        CalResLabel->SetFontColor(kCalBlack);
        break;
    case CalVerdict::NG:
        CalResLabel->setText(QStringLiteral("NG"));
        CalResLabel->SetColor(kCalRed);
        CalResLabel->SetFontColor(kCalWhite);
        break;
    case CalVerdict::None:
        CalResLabel->clear();
        CalResLabel->SetColor(kCalWhite);
        break;
    }
}

void TSensorCalDlg::CalBtnClick() {
    // Ignored while a sequence runs or is being prepared, so a second click starts nothing twice.
    if (!FCal || FCal->Active() || FCal->Preparing()) return;
    // Commits any half-typed value in the spin box before it is read.
    SpanGasSpin->interpretText();
    double spin = SpanGasSpin->Value();
    bool ready = false;
    try {
        ready = FCal->PrepareCalibration(spin);
    } catch (const std::exception& e) {
        // A settings write the system refused, or a port that cannot be opened.
        FDialogs.Message(LangText(420), QString::fromLocal8Bit(e.what()), IDialogs::Icon::Error);
    }
    // The spin is set to the value after the call, also when the call threw.
    SpanGasSpin->SetValue(spin);
    if (!ready) return;

    // While the start runs every control but Cancel is disabled; Close comes back only once Start
    // succeeds, and then it aborts before closing.
    CalBtn->setEnabled(false);
    CalAbortBtn->setEnabled(true);
    CloseBtn->setEnabled(false);
    CertificateBtn->setEnabled(false);
    SpanGasSpin->setEnabled(false);
    if (FCal->Start(CalClock::now())) {
        CloseBtn->setEnabled(true); // now it means: abort, then close
        // The first pass is due at once; each later one at the time Step returns.
        Schedule(CalClock::now());
    } else {
        EndOfSequence();
    }
}

void TSensorCalDlg::Schedule(CalTime next) {
    // ceil rounds the wait up, so the timer never fires before next; a time already past gives 0,
    // which fires on the next turn of the event loop. Example: 12.3 ms ahead waits 13 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - CalClock::now());
    FTimer->start(static_cast<int>(std::max<int64_t>(0, wait.count())));
}

void TSensorCalDlg::Pass() {
    // Events handled during an exchange (the link keeps the window painted) never start a
    // second pass inside the first.
    if (!FCal || FInPass) return;
    FInPass = true;
    // Step returns the time of the next pass, or nothing once the sequence has ended.
    const auto next = FCal->Step(CalClock::now());
    FInPass = false;
    if (next)
        Schedule(*next);
    else
        EndOfSequence();
}

// Restores the idle controls; Certificate is enabled only when a record exists. A close asked for
// during the run is carried out here through QDialog::reject directly, past the CanClose check of
// this class's reject.
void TSensorCalDlg::EndOfSequence() {
    FTimer->stop();
    CalBtn->setEnabled(true);
    CalAbortBtn->setEnabled(false);
    CloseBtn->setEnabled(true);
    SpanGasSpin->setEnabled(true);
    CertificateBtn->setEnabled(FCal && FCal->HasRecord());
    if (FCal && FCal->ClosePending()) {
        QDialog::reject();
    }
}

void TSensorCalDlg::CalAbortBtnClick() {
    if (!FCal || !FCal->Active()) return;
    FCal->Cancel();
    // The cancel is acted on in a pass started at once; during a pass the timer is left alone,
    // since Pass schedules the next run itself when Step returns.
    if (!FInPass) FTimer->start(0);
}

void TSensorCalDlg::CloseBtnClick() {
    if (FCal && FCal->Preparing()) return; // refused like the close box
    // RequestClose true means the window may close now; otherwise the close is left pending and
    // EndOfSequence closes the window when the sequence has ended.
    if (!FCal || FCal->RequestClose()) {
        QDialog::reject();
        return;
    }
    if (!FInPass) FTimer->start(0);
}

void TSensorCalDlg::closeEvent(QCloseEvent* event) {
    // The title bar's close box is refused while the sequence reports it cannot close.
    if (FCal && !FCal->CanClose())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TSensorCalDlg::reject() {
    // The Escape key closes the window only when no sequence runs.
    if (FCal && !FCal->CanClose()) return;
    QDialog::reject();
}

void TSensorCalDlg::CertificateBtnClick() {
    if (!FCal || !FCal->HasRecord()) return;
    const CalRecord& r = FCal->Record();
    // Example: serial S1 gives "S1_CAL_" followed by the twelve-digit yyMMddHHmmss stamp of the
    // record and ".pdf".
    const QString name = r.serial + QStringLiteral("_CAL_") +
                         r.when.toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".pdf");
    const auto file =
        FDialogs.SaveFile(LangText(520), ReadFolderSetting(QStringLiteral("Certificate")), name,
                          LangText(539) + QStringLiteral(" (*.pdf)"), QStringLiteral("pdf"));
    // A cancelled save box returns nothing, and nothing is written.
    if (!file) return;
    const QString error = WriteCalibrationCertificate(*file, r, font().family());
    if (!error.isEmpty()) {
        FDialogs.Message(LangText(420), LangText(537) + QLatin1Char('\r') + error,
                         IDialogs::Icon::Error);
        return;
    }
    try {
        // The chosen file's folder becomes the starting folder of the next save box.
        WriteFolderSetting(QStringLiteral("Certificate"), QFileInfo(*file).absolutePath());
    } catch (const std::exception&) {
        // The certificate is written; only the remembered folder is lost.
    }
}
