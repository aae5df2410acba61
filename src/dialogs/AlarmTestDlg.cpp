// The alarm test window over the alarm test's state machine (AlarmTestDlg.h).

#include "AlarmTestDlg.h"

#include "GasReading.h"
#include "Language.h"
#include "ResultMessages.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Colours are given as RGB triples; lime marks a passed result, and red marks a failed one or the
// high alarm.
const QColor kBlue{0x00, 0x00, 0xFF};
const QColor kRed{0xFF, 0x00, 0x00};
const QColor kLime{0x00, 0xFF, 0x00};
const QColor kWhite{0xFF, 0xFF, 0xFF};
const QColor kBlack{0x00, 0x00, 0x00};

// Both colours go through the label's palette. The background paints only on labels with auto-fill
// switched on (HighAlarmLabel and ResultLabel); on the others only the text colour shows.
void setColors(QLabel* label, const QColor& text, const QColor& background) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Window, background);
    label->setPalette(pal);
}

// The font is taken by value, so the caller's font is untouched. A pixel size of 0 or less keeps
// the size the font already has.
QFont bold(QFont f, int pixelSize = 0) {
    f.setBold(true);
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    return f;
}

} // namespace

TAlarmTestDlg::TAlarmTestDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent,
                             AlarmTestTimings timings)
    : QDialog(parent), FTest(std::make_unique<TAlarmTest>(link, dialogs, timings)) {
    setObjectName(QStringLiteral("TAlarmTestDlg"));
    setModal(true);
    KeepWindowPlace(this, QStringLiteral("AlarmTest"));
    // LangText: 4 54 151-154 169 170
    setWindowTitle(LangText(151));

    ValueLabel = new QLabel(LangText(152));
    ValueLabel->setObjectName(QStringLiteral("ValueLabel"));
    ValueSpin = new QDoubleSpinBox;
    ValueSpin->setObjectName(QStringLiteral("ValueSpin"));
    ValueSpin->setDecimals(1);
    // The range runs from 0 up to kAlarmTestMaxTenths tenths, in steps of one tenth.
    ValueSpin->setRange(0.0, kAlarmTestMaxTenths / 10.0);
    ValueSpin->setSingleStep(0.1);
    // Qt shows this text in place of the number while the value equals the minimum. So 0.0 reads
    // as the automatic value, and StartBtnClick then passes no value at all.
    ValueSpin->setSpecialValueText(LangText(153));
    ValueSpin->setValue(0.0);
    ReadingCaption = new QLabel(LangText(170));
    ReadingCaption->setObjectName(QStringLiteral("ReadingCaption"));
    ReadingLabel = new QLabel(QStringLiteral("-"));
    ReadingLabel->setObjectName(QStringLiteral("ReadingLabel"));
    ReadingLabel->setFont(bold(font(), 24));
    ReadingLabel->setAlignment(Qt::AlignCenter);
    ReadingLabel->setFrameShape(QFrame::Panel);
    ReadingLabel->setFrameShadow(QFrame::Sunken);
    ReadingLabel->setMinimumHeight(40);
    HighAlarmLabel = new QLabel(LangText(169));
    HighAlarmLabel->setObjectName(QStringLiteral("HighAlarmLabel"));
    HighAlarmLabel->setAlignment(Qt::AlignCenter);
    HighAlarmLabel->setAutoFillBackground(true);
    HighAlarmLabel->setFont(bold(font()));
    HighAlarmLabel->setFrameShape(QFrame::Panel);
    setColors(HighAlarmLabel, kBlack, kWhite);
    StateLabel = new QLabel;
    StateLabel->setObjectName(QStringLiteral("StateLabel"));
    StateLabel->setWordWrap(true);
    StateLabel->setFont(bold(font()));
    // Keeps room for three lines of the bold font whatever the state text is, so a wrapped text
    // does not change the layout.
    StateLabel->setMinimumHeight(3 * QFontMetrics(StateLabel->font()).height());
    ResultLabel = new QLabel;
    ResultLabel->setObjectName(QStringLiteral("ResultLabel"));
    ResultLabel->setAlignment(Qt::AlignCenter);
    ResultLabel->setAutoFillBackground(true);
    ResultLabel->setFont(bold(font(), 30));
    ResultLabel->setMinimumHeight(48);
    setColors(ResultLabel, kBlack, kWhite);

    StartBtn = new QPushButton(LangText(154));
    StartBtn->setObjectName(QStringLiteral("StartBtn"));
    CancelBtn = new QPushButton(LangText(4));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setEnabled(false);
    CloseBtn = new QPushButton(LangText(54));
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    // With auto-default off, no button becomes the default when it takes focus, so Enter never
    // presses Start, Cancel or Close by itself.
    for (QPushButton* b : {StartBtn, CancelBtn, CloseBtn})
        b->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(ValueLabel, 0, 0);
    grid->addWidget(ValueSpin, 0, 1);
    grid->addWidget(ReadingCaption, 1, 0);
    grid->addWidget(ReadingLabel, 1, 1);
    grid->addWidget(HighAlarmLabel, 2, 1);
    grid->setColumnStretch(1, 1);
    // The value field and the reading are named after their captions.
    ValueLabel->setBuddy(ValueSpin);
    ValueSpin->setAccessibleName(LangText(152));
    ReadingLabel->setAccessibleName(LangText(170));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartBtn);
    buttons->addWidget(CancelBtn);
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addWidget(StateLabel);
    column->addWidget(ResultLabel);
    column->addStretch(1);
    column->addLayout(buttons);
    // At least 460 pixels wide, and as high as the layout needs.
    resize(std::max(460, sizeHint().width()), sizeHint().height());

    // This one single-shot timer carries every pass of the test. Schedule starts it for the moment
    // the test asks for, and Cancel and Close start it at 0 so that the next pass runs at once.
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TAlarmTestDlg::Pass);
    connect(StartBtn, &QPushButton::clicked, this, &TAlarmTestDlg::StartBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TAlarmTestDlg::CancelBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &TAlarmTestDlg::CloseBtnClick);

    // The test reports through these callbacks. Beyond FInPass and FClosePending, the window holds
    // nothing of the run itself and reads the rest from FTest.
    FTest->OnReading = [this](const RSensorLog& r, double s) { ShowReading(r, s); };
    FTest->OnChange = [this] { ShowState(); };
    FTest->OnFinished = [this](const AlarmOutcome& o) { EndOfRun(o); };
}

TAlarmTestDlg::~TAlarmTestDlg() {
    // A window destroyed with a run going (the program quits) still switches the simulation
    // off before it goes.
    FTimer->stop();
    // Abandon may throw, and an exception must not leave a destructor.
    try {
        FTest->Abandon();
    } catch (...) {
        // A destructor never throws; the test's own destructor tries again.
    }
}

void TAlarmTestDlg::StartBtnClick() {
    if (FTest->Running()) return;
    // Commits text that was typed but not yet confirmed, so value() sees what the field shows.
    ValueSpin->interpretText();
    const double v = ValueSpin->value();
    std::optional<int> tenths;
    // Any positive value becomes whole tenths, e.g. 25.0 gives 250 and 12.3 gives 123. Zero leaves
    // the optional empty, which the header describes as the automatic value.
    if (v > 0) tenths = static_cast<int>(std::lround(v * 10.0));
    StartBtn->setEnabled(false);
    ValueSpin->setEnabled(false);
    CancelBtn->setEnabled(true);
    ReadingLabel->setText(QStringLiteral("-"));
    setColors(HighAlarmLabel, kBlack, kWhite);
    ResultLabel->clear();
    setColors(ResultLabel, kBlack, kWhite);
    // LangText: 155
    StateLabel->setText(LangText(155));
    setColors(StateLabel, kBlue, kWhite);
    // Only a run that Begin accepts gets its first pass, due at once.
    if (FTest->Begin(tenths)) Schedule(AlarmClock::now());
}

void TAlarmTestDlg::Schedule(AlarmTime next) {
    // Rounding up means the timer never fires before the moment asked for. For example, 1.2 ms
    // left gives 2 ms, and a moment already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - AlarmClock::now());
    FTimer->start(static_cast<int>(std::max<int64_t>(0, wait.count())));
}

void TAlarmTestDlg::Pass() {
    // Events handled during an exchange or the question never start a second pass inside
    // the first.
    if (FInPass) return;
    // The flag is set for exactly the length of Step, so Cancel and Close can tell whether a pass
    // is under way.
    FInPass = true;
    const auto next = FTest->Step();
    FInPass = false;
    // An empty result means the test wants no further pass, and the timer stays stopped.
    if (next) Schedule(*next);
}

void TAlarmTestDlg::ShowReading(const RSensorLog& r, double) {
    // The raw reading 32767 shows as OL; any other reading is scaled by its status. The seconds
    // argument is not used here.
    ReadingLabel->setText(r.mReading == 32767 ? QStringLiteral("OL")
                                              : FormatScaled(r.mReading, r.mStatus));
    const bool high = (r.mAlarm & kHighAlarmBit) != 0;
    setColors(HighAlarmLabel, high ? kWhite : kBlack, high ? kRed : kWhite);
}

void TAlarmTestDlg::ShowState() {
    const AlarmOutcome& o = FTest->Outcome();
    // Stages other than these three leave the state line as it was.
    switch (FTest->Stage()) {
    case AlarmStage::Watching:
        // LangText: 156
        StateLabel->setText(LangText(156));
        setColors(StateLabel, kBlue, kWhite);
        break;
    case AlarmStage::Asking:
        // LangText: 157 172
        StateLabel->setText(LangText(157) + QLatin1Char(' ') +
                            QString::number(o.alarmSeconds, 'f', 1) + QLatin1Char(' ') +
                            LangText(172));
        setColors(StateLabel, kBlue, kWhite);
        break;
    case AlarmStage::SwitchOff:
        // LangText: 158 160
        StateLabel->setText(o.status != 0 ? LangText(160) : LangText(158));
        setColors(StateLabel, o.status != 0 ? kRed : kBlue, kWhite);
        break;
    default:
        break;
    }
}

void TAlarmTestDlg::EndOfRun(const AlarmOutcome& o) {
    FTimer->stop();
    StartBtn->setEnabled(true);
    ValueSpin->setEnabled(true);
    CancelBtn->setEnabled(false);
    QString text;
    // The line starts red for any outcome that did not pass. Only the simulate-warning case below
    // changes that.
    bool red = !o.Passed();
    // LangText: 161 164-168 171
    switch (o.end) {
    case AlarmEnd::StartFailed:
        text = LangText(171) + QLatin1Char('\n') +
               ResultStatusText(ResultFor(o.status), LangText(151));
        break;
    case AlarmEnd::Refused:
        text = LangText(167);
        break;
    case AlarmEnd::NoAlarm:
        text = LangText(164);
        break;
    case AlarmEnd::Cancel:
    case AlarmEnd::Close:
    case AlarmEnd::Interrupt:
    case AlarmEnd::Abandoned:
        text = LangText(165);
        break;
    case AlarmEnd::LinkFailure:
        text = ResultStatusText(ResultFor(o.status), LangText(151));
        break;
    case AlarmEnd::Verdict:
        // A verdict shows a line only when the technician answered no. With no answer, or with
        // yes, the text stays empty.
        if (o.confirmed && !*o.confirmed) text = LangText(166);
        break;
    case AlarmEnd::None:
        break;
    }
    if (o.MayStillSimulate()) {
        // The one outcome that must not be missed: it replaces every other line.
        text = LangText(161);
        red = true;
    } else if (o.offConfirmed) {
        text = text.isEmpty() ? LangText(168) : text + QLatin1Char('\n') + LangText(168);
    }
    StateLabel->setText(text);
    setColors(StateLabel, red ? kRed : kBlue, kWhite);
    // A run that never started, or was refused, has no result to show, so the result label is
    // blanked.
    if (o.end == AlarmEnd::StartFailed || o.end == AlarmEnd::Refused) {
        ResultLabel->clear();
        setColors(ResultLabel, kBlack, kWhite);
    } else {
        // LangText: 162 163
        ResultLabel->setText(o.Passed() ? LangText(162) : LangText(163));
        // Passed shows black on lime; failed shows white on red.
        setColors(ResultLabel, o.Passed() ? kBlack : kWhite, o.Passed() ? kLime : kRed);
    }
    // A pending close goes ahead only when off is known. It is queued so that it runs after this
    // callback returns, and it calls the base reject so the override does not loop back into
    // RequestClose.
    if (FClosePending && !o.MayStillSimulate())
        QTimer::singleShot(0, this, [this] { QDialog::reject(); });
}

void TAlarmTestDlg::CancelBtnClick() {
    if (!FTest->Running()) return;
    FTest->RequestEnd(AlarmEnd::Cancel);
    // Inside a pass the request waits for Step to return. Otherwise the timer restarts at 0, so
    // the next pass runs now instead of at its scheduled time.
    if (!FInPass) FTimer->start(0);
}

void TAlarmTestDlg::RequestClose() {
    // A run goes on to switch the simulation off; the window closes when it has.
    FClosePending = true;
    // The flag makes EndOfRun close the window once the run has ended with off confirmed.
    FTest->RequestEnd(AlarmEnd::Close);
    if (!FInPass) FTimer->start(0);
}

void TAlarmTestDlg::CloseBtnClick() {
    if (FTest->Running())
        RequestClose();
    else
        QDialog::reject();
}

void TAlarmTestDlg::closeEvent(QCloseEvent* event) {
    // While a run goes on, the close box is refused and turned into a close request, so the
    // simulation is switched off first.
    if (FTest->Running()) {
        event->ignore();
        RequestClose();
    } else {
        QDialog::closeEvent(event);
    }
}

void TAlarmTestDlg::reject() {
    // Escape ends a run like Close.
    if (FTest->Running())
        RequestClose();
    else
        QDialog::reject();
}
