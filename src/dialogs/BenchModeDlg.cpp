// The bench mode window: profile and steps, Start and Stop, the result panel and counters,
// driving BenchRun from a timer (BenchModeDlg.h).

#include "BenchModeDlg.h"

#include "ResultMessages.h"
#include "Settings.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>

// Texts: Bench Mode, the steps, Start, Stop, the hints, the counters, the refused close, the
// summary file; the success and failure words, Profile, Save Event Log, Close.
// LangText: 35 36 54 221 563 565 567-578 176-179

// The result's symbol, painted so that it shows without any particular font: a tick for a
// detector done, a cross for one that failed, three dots while one is set up, a ring while
// the cradle is waited on.
class TBenchSymbol : public QWidget {
  public:
    // None paints nothing. The other kinds each draw one shape in FColour.
    enum class Kind { None, Waiting, Working, Done, Failed };
    // 96 by 96 pixels unless the owner sets another size; the cradle panels use 64.
    explicit TBenchSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(96, 96); }
    // Setting a kind repaints at once through update().
    void SetKind(Kind kind, const QColor& colour) {
        FKind = kind;
        FColour = colour;
        update();
    }
    Kind CurrentKind() const { return FKind; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 12-pixel pen with round caps and joins. The ring below draws with a 6-pixel copy of
        // it.
        QPen pen(FColour, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // Every shape is placed by fractions of the widget's size, so it scales with it. At 64
        // pixels, for example, the tick starts at (11.52, 33.28).
        const qreal w = width(), h = height();
        switch (FKind) {
        case Kind::Done: {
            QPainterPath tick;
            tick.moveTo(w * 0.18, h * 0.52);
            tick.lineTo(w * 0.42, h * 0.76);
            tick.lineTo(w * 0.84, h * 0.24);
            p.drawPath(tick);
            break;
        }
        case Kind::Failed:
            p.drawLine(QPointF(w * 0.22, h * 0.22), QPointF(w * 0.78, h * 0.78));
            p.drawLine(QPointF(w * 0.78, h * 0.22), QPointF(w * 0.22, h * 0.78));
            break;
        case Kind::Working:
            // The dots are filled discs with no outline, each with a radius of 8 % of the width,
            // centred at 25, 50 and 75 % across.
            p.setPen(Qt::NoPen);
            p.setBrush(FColour);
            for (int i = 0; i < 3; ++i)
                p.drawEllipse(QPointF(w * (0.25 + 0.25 * i), h * 0.5), w * 0.08, w * 0.08);
            break;
        case Kind::Waiting:
            pen.setWidth(6);
            p.setPen(pen);
            // The ring's radius is 30 % of each side, centred in the widget.
            p.drawEllipse(QPointF(w * 0.5, h * 0.5), w * 0.3, h * 0.3);
            break;
        case Kind::None:
            break;
        }
    }

  private:
    Kind FKind = Kind::None;
    QColor FColour = Qt::black;
};

namespace {

const QColor kGreen{0x00, 0xFF, 0x00};
const QColor kRed{0xFF, 0x00, 0x00};
// A light grey for a cradle that is waited on or idle.
const QColor kWaiting{0xE8, 0xE8, 0xE8};

// The profile's values as "highAlarm 25.0, lowAlarm 12.5, ...", by their file names.
QString ProfileValues(const Profile& p) {
    // Only the values the profile sets appear, in this fixed order. A profile with highAlarm 25
    // and hideBumpLed true gives "highAlarm 25.0, hideBumpLed 1", and an empty profile gives an
    // empty string.
    QStringList parts;
    auto num = [&](const char* name, const std::optional<double>& v) {
        if (v) parts << QString::fromLatin1(name) + QLatin1Char(' ') + QString::number(*v, 'f', 1);
    };
    auto whole = [&](const char* name, const std::optional<int>& v) {
        if (v) parts << QString::fromLatin1(name) + QLatin1Char(' ') + QString::number(*v);
    };
    auto flag = [&](const char* name, const std::optional<bool>& v) {
        if (v) parts << QString::fromLatin1(name) + QLatin1Char(' ') + (*v ? u'1' : u'0');
    };
    num("highAlarm", p.highAlarm);
    num("lowAlarm", p.lowAlarm);
    whole("calDays", p.calDays);
    whole("bumpDays", p.bumpDays);
    whole("testHours", p.testHours);
    // The user ID is put in quotes as it stands; nothing in it is escaped.
    if (p.userId) parts << QStringLiteral("userId \"") + *p.userId + QLatin1Char('"');
    whole("display", p.display);
    flag("hideBumpLed", p.hideBumpLed);
    flag("manualSelfTest", p.manualSelfTest);
    num("spanGas", p.spanGas);
    return parts.join(QStringLiteral(", "));
}

// A step's line in the result: its name and its outcome word.
QString StepLine(const QString& name, const BenchStepResult& s) {
    // Done adds the step's own text in brackets unless that text is empty or is the success word
    // itself. For example, Profile with the text "3 fields" gives "Profile: <success word> (3
    // fields)".
    switch (s.outcome) {
    case BenchOutcome::Done:
        return name + QStringLiteral(": ") + LangText(35) +
               (s.text.isEmpty() || s.text == LangText(35) ? QString()
                                                           : QStringLiteral(" (") + s.text + u')');
    case BenchOutcome::Failed:
        return name + QStringLiteral(": ") + LangText(36);
    case BenchOutcome::Skipped:
        return name + QStringLiteral(": ---");
    case BenchOutcome::NotChosen:
        // NotChosen gives an empty line; ShowResult leaves such steps out before calling here.
        break;
    }
    return QString();
}

void RememberFolder(const char* key, const QString& value) {
    // A failure to store the folder is swallowed; the dialog goes on without it.
    try {
        WriteFolderSetting(QString::fromLatin1(key), value);
    } catch (const std::exception&) {
        // Only a convenience for the next time; the run does not depend on it.
    }
}

} // namespace

// ------------------------------------------------------------------ a cradle's panel

TBenchCradlePanel::TBenchCradlePanel(const QString& name, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("CradlePanel"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setMinimumHeight(150);
    NameLabel = new QLabel(name, this);
    Symbol = new TBenchSymbol(this);
    // Smaller than the result panel's symbol, to fit several panels.
    Symbol->setFixedSize(64, 64);
    SerialLabel = new QLabel(this);
    WordLabel = new QLabel(this);
    LinesLabel = new QLabel(this);
    // One font is changed in steps: 11 points for the name, then 20 points bold for the serial,
    // then 16 points (still bold) for the word. The lines keep the window's font.
    QFont f = font();
    f.setPointSize(11);
    NameLabel->setFont(f);
    f.setPointSize(20);
    f.setBold(true);
    SerialLabel->setFont(f);
    f.setPointSize(16);
    WordLabel->setFont(f);
    for (QLabel* l : {NameLabel, SerialLabel, WordLabel, LinesLabel}) {
        l->setTextFormat(Qt::PlainText); // names, serials and reasons shown as they stand
        l->setWordWrap(true);
    }
    auto* texts = new QVBoxLayout;
    texts->addWidget(SerialLabel);
    texts->addWidget(WordLabel);
    texts->addWidget(LinesLabel);
    texts->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(Symbol, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 8);
    layout->addWidget(NameLabel);
    layout->addLayout(row, 1);
}

// Reads back the background that SetColours put in the palette.
QColor TBenchCradlePanel::Colour() const {
    return palette().color(QPalette::Window);
}

void TBenchCradlePanel::SetColours(const QColor& background, const QColor& text) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, text);
    setPalette(pal);
    // Each label gets the text colour in its own palette as well as the frame's.
    for (QLabel* l : {NameLabel, SerialLabel, WordLabel, LinesLabel}) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, text);
        l->setPalette(lp);
    }
}

void TBenchCradlePanel::Show(const BenchCradleView& v, bool stopping) {
    QStringList lines;
    // Done shows black on green with a tick, failed shows white on red with a cross. A failure
    // also adds its reason as a line.
    const auto showResult = [&](const BenchResult& r) {
        SetColours(r.done ? kGreen : kRed, r.done ? Qt::black : Qt::white);
        Symbol->SetKind(r.done ? TBenchSymbol::Kind::Done : TBenchSymbol::Kind::Failed,
                        r.done ? Qt::black : Qt::white);
        SerialLabel->setText(r.serial.isEmpty() ? QStringLiteral("---") : r.serial);
        WordLabel->setText(r.done ? LangText(35) : LangText(36));
        if (!r.done) lines << r.reason;
    };
    switch (v.state) {
    case BenchRun::State::Working:
        SetColours(Qt::white, Qt::black);
        Symbol->SetKind(TBenchSymbol::Kind::Working, Qt::black);
        // The serial shows as "..." until the run knows it.
        SerialLabel->setText(v.serial.isEmpty() ? QStringLiteral("...") : v.serial);
        WordLabel->setText(LangText(578) + QStringLiteral("..."));
        if (!v.step.isEmpty()) lines << v.step;
        break;
    case BenchRun::State::Removal:
        // Without a last result, the panel keeps whatever colours and texts it had before the
        // removal hint.
        if (v.last) showResult(*v.last);
        lines << LangText(574);
        break;
    case BenchRun::State::Waiting:
    case BenchRun::State::Idle:
        // An idle cradle with a result shows only that result. Idle without a result, and Waiting,
        // both fall through to the grey panel.
        if (v.state == BenchRun::State::Idle && v.last) {
            showResult(*v.last);
            break;
        }
        SetColours(kWaiting, Qt::black);
        // Idle draws no symbol; Waiting draws the ring.
        Symbol->SetKind(v.state == BenchRun::State::Idle ? TBenchSymbol::Kind::None
                                                         : TBenchSymbol::Kind::Waiting,
                        Qt::darkGray);
        SerialLabel->setText(v.unplugged ? LangText(177) : LangText(573));
        WordLabel->clear();
        // A wait status gets a reason line unless it is 0, stNoHandshake or an unplugged cradle,
        // which the serial line already names.
        if (v.waitStatus != 0 && v.waitStatus != stNoHandshake && !v.unplugged)
            lines << BenchStatusReason(v.waitStatus);
        if (!v.waitError.isEmpty()) lines << v.waitError;
        if (v.last)
            lines << v.last->serial + QStringLiteral(": ") +
                         (v.last->done ? LangText(35) : LangText(36));
        break;
    }
    // The stopping line goes on every state but Idle, after all other lines.
    if (stopping && v.state != BenchRun::State::Idle)
        lines << LangText(572) + QStringLiteral("...");
    LinesLabel->setText(lines.join(QLatin1Char('\n')));
}

// ------------------------------------------------------------------ the window

TBenchModeDlg::TBenchModeDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FLink(link), FDialogs(dialogs) {
    setObjectName(QStringLiteral("BenchModeDlg"));
    KeepWindowPlace(this, QStringLiteral("BenchMode"));
    // This default folder chooser is a plain member and can be replaced. A cancelled dialog
    // returns an empty string, which becomes no choice.
    ChooseFolder = [this](const QString& title, const QString& folder) -> std::optional<QString> {
        const QString chosen = QFileDialog::getExistingDirectory(this, title, folder);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    CreateControls();
    SetCradles(ChooseCradles());
    // A single-shot precise timer drives Pump for a single cradle's run; runs over several cradles
    // go without it.
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TBenchModeDlg::Pump);
    ShowState();
}

TBenchModeDlg::~TBenchModeDlg() {
    // The workers end after their current detector; their queued news to this window are
    // dropped with it. The single run closes its link when left.
    FCradles.reset();
    FRun.reset();
}

void TBenchModeDlg::SetCradles(std::vector<CradlePort> cradles) {
    // The list items follow FCradleChoice in the same order; StartBtnClick relies on that to match
    // items to cradles by index.
    FCradleChoice = std::move(cradles);
    CradleList->clear();
    for (const CradlePort& c : FCradleChoice) {
        // The device is added in brackets only when the cradle has a key and the device differs
        // from the name.
        auto* item =
            new QListWidgetItem(c.key.isEmpty() || c.device == c.name
                                    ? c.name
                                    : c.name + QStringLiteral("  (") + c.device + QLatin1Char(')'),
                                CradleList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Every cradle starts ticked.
        item->setCheckState(Qt::Checked);
    }
    // Room for four lines without a scroll bar, no more.
    CradleList->setFixedHeight(CradleList->sizeHintForRow(0) *
                                   std::clamp(int(FCradleChoice.size()), 1, 4) +
                               2 * CradleList->frameWidth() + 2);
}

void TBenchModeDlg::CreateControls() {
    setWindowTitle(LangText(567));
    ProfileLabel = new QLabel(LangText(565), this);
    ProfileEdit = new QLineEdit(this);
    ProfileEdit->setReadOnly(true);
    ProfileEdit->setFocusPolicy(Qt::ClickFocus); // the keyboard starts on Start
    ProfileBtn = new QPushButton(QStringLiteral("..."), this);
    ProfileValuesLabel = new QLabel(this);
    ProfileValuesLabel->setWordWrap(true);
    ApplyProfileCheck = new QCheckBox(LangText(568), this);
    ApplyProfileCheck->setChecked(true);
    EventLogCheck = new QCheckBox(LangText(569), this);
    // The folder starts from the one stored under BENCHEVENTLOG, which a successful start stores
    // again.
    FolderEdit = new QLineEdit(ReadFolderSetting(QStringLiteral("BENCHEVENTLOG")), this);
    FolderBtn = new QPushButton(QStringLiteral("..."), this);
    RecordCheck = new QCheckBox(LangText(570), this);
    // Hidden until SetRecord gives a record function.
    RecordCheck->setVisible(false);
    BumpCheck = new QCheckBox(LangText(132), this);
    BumpCheck->setObjectName(QStringLiteral("BumpCheck"));
    SummaryLabel = new QLabel(LangText(577), this);
    // The summary file starts from the one stored under BENCHSUMMARY, stored again on each
    // successful start.
    SummaryEdit = new QLineEdit(ReadFolderSetting(QStringLiteral("BENCHSUMMARY")), this);
    SummaryBtn = new QPushButton(QStringLiteral("..."), this);
    CradlesLabel = new QLabel(LangText(176), this);
    CradleList = new QListWidget(this);
    CradleList->setObjectName(QStringLiteral("CradleList"));
    StartBtn = new QPushButton(LangText(571), this);
    StopBtn = new QPushButton(LangText(572), this);
    StopBtn->setEnabled(false);
    CloseBtn = new QPushButton(LangText(54), this);
    for (QPushButton* b : {ProfileBtn, FolderBtn, SummaryBtn})
        b->setFixedWidth(36);
    // The edits and their "..." buttons are named after their captions.
    ProfileEdit->setAccessibleName(LangText(565));
    ProfileBtn->setAccessibleName(LangText(565) + QStringLiteral("..."));
    FolderEdit->setAccessibleName(LangText(569));
    FolderBtn->setAccessibleName(LangText(569) + QStringLiteral("..."));
    SummaryEdit->setAccessibleName(LangText(577));
    SummaryBtn->setAccessibleName(LangText(577) + QStringLiteral("..."));
    CradleList->setAccessibleName(LangText(176));
    for (QPushButton* b : {StartBtn, StopBtn, CloseBtn})
        b->setMinimumSize(110, 34);

    connect(ProfileBtn, &QPushButton::clicked, this, &TBenchModeDlg::ProfileBtnClick);
    connect(FolderBtn, &QPushButton::clicked, this, &TBenchModeDlg::FolderBtnClick);
    connect(SummaryBtn, &QPushButton::clicked, this, &TBenchModeDlg::SummaryBtnClick);
    connect(StartBtn, &QPushButton::clicked, this, &TBenchModeDlg::StartBtnClick);
    connect(StopBtn, &QPushButton::clicked, this, &TBenchModeDlg::StopBtnClick);
    // Close goes through the reject override, so it meets the same busy check and stop path as
    // Escape.
    connect(CloseBtn, &QPushButton::clicked, this, &TBenchModeDlg::reject);

    // The result panel: large, coloured, and saying in words what the colour says.
    ResultPanel = new QFrame(this);
    ResultPanel->setObjectName(QStringLiteral("ResultPanel"));
    ResultPanel->setFrameShape(QFrame::Box);
    ResultPanel->setAutoFillBackground(true);
    ResultPanel->setMinimumHeight(230);
    ResultSymbol = new TBenchSymbol(ResultPanel);
    ResultSerialLabel = new QLabel(ResultPanel);
    ResultWordLabel = new QLabel(ResultPanel);
    ResultLinesLabel = new QLabel(ResultPanel);
    ResultLinesLabel->setWordWrap(true);
    // Long texts wrap rather than widen the window.
    ResultSerialLabel->setWordWrap(true);
    ResultWordLabel->setWordWrap(true);
    ResultHintLabel = new QLabel(ResultPanel);
    ResultHintLabel->setWordWrap(true);
    QFont big = font();
    big.setPointSize(26);
    big.setBold(true);
    ResultSerialLabel->setFont(big);
    big.setPointSize(20);
    ResultWordLabel->setFont(big);
    QFont mid = font();
    mid.setPointSize(12);
    ResultLinesLabel->setFont(mid);
    mid.setBold(true);
    ResultHintLabel->setFont(mid);
    // The lines can be selected with the mouse, so a reason can be copied.
    ResultLinesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    CountersLabel = new QLabel(this);
    QFont counters = font();
    counters.setPointSize(13);
    counters.setBold(true);
    CountersLabel->setFont(counters);
    SummaryErrorLabel = new QLabel(this);
    SummaryErrorLabel->setWordWrap(true);
    SummaryErrorLabel->setStyleSheet(QStringLiteral("color: #C00000;"));
    // The serial number, the reasons and the file names come from the detector and the
    // user: shown as they are, never read as rich text.
    for (QLabel* l : {ResultSerialLabel, ResultWordLabel, ResultLinesLabel, ResultHintLabel,
                      CountersLabel, SummaryErrorLabel})
        l->setTextFormat(Qt::PlainText);

    auto* settings = new QGridLayout;
    settings->addWidget(ProfileLabel, 0, 0);
    settings->addWidget(ProfileEdit, 0, 1);
    settings->addWidget(ProfileBtn, 0, 2);
    // The profile's values span the edit and button columns below the profile row.
    settings->addWidget(ProfileValuesLabel, 1, 1, 1, 2);
    settings->addWidget(ApplyProfileCheck, 2, 0, 1, 3);
    settings->addWidget(EventLogCheck, 3, 0);
    settings->addWidget(FolderEdit, 3, 1);
    settings->addWidget(FolderBtn, 3, 2);
    settings->addWidget(RecordCheck, 4, 0, 1, 3);
    settings->addWidget(SummaryLabel, 5, 0);
    settings->addWidget(SummaryEdit, 5, 1);
    settings->addWidget(SummaryBtn, 5, 2);
    settings->addWidget(BumpCheck, 6, 0, 1, 3);
    settings->addWidget(CradlesLabel, 7, 0, Qt::AlignTop);
    settings->addWidget(CradleList, 7, 1, 1, 2);
    settings->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartBtn);
    buttons->addWidget(StopBtn);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);

    auto* texts = new QVBoxLayout;
    texts->addWidget(ResultSerialLabel);
    texts->addWidget(ResultWordLabel);
    texts->addWidget(ResultLinesLabel);
    texts->addStretch();
    texts->addWidget(ResultHintLabel);
    auto* panel = new QHBoxLayout(ResultPanel);
    panel->setContentsMargins(16, 12, 16, 12);
    panel->addWidget(ResultSymbol, 0, Qt::AlignTop);
    panel->addSpacing(12);
    panel->addLayout(texts, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settings);
    layout->addLayout(buttons);
    // ResultPanel and PanelsScroll each stretch, but only one is visible: the result panel for a
    // single cradle, the panels' area for several.
    layout->addWidget(ResultPanel, 1);
    // The cradles' panels scroll when the screen has no room for all of them, so that each
    // shows its texts whole rather than squeezed.
    PanelsScroll = new QScrollArea(this);
    PanelsScroll->setObjectName(QStringLiteral("PanelsScroll"));
    PanelsScroll->setFrameShape(QFrame::NoFrame);
    PanelsScroll->setWidgetResizable(true);
    PanelsArea = new QWidget;
    PanelsArea->setObjectName(QStringLiteral("PanelsArea"));
    // PanelsArea owns this grid. StartCradles casts the layout back to QGridLayout on that basis.
    new QGridLayout(PanelsArea);
    PanelsArea->layout()->setContentsMargins(0, 0, 0, 0);
    PanelsScroll->setWidget(PanelsArea);
    PanelsScroll->setVisible(false);
    layout->addWidget(PanelsScroll, 1);
    layout->addWidget(CountersLabel);
    layout->addWidget(SummaryErrorLabel);
    resize(620, 560);
    // Start is the default button, so Enter starts a run.
    StartBtn->setDefault(true);
    StartBtn->setFocus();
}

void TBenchModeDlg::SetRecord(std::function<BenchStepResult(const BenchResult&)> record) {
    FRecord = std::move(record);
    // With a function the check shows and starts ticked. An empty function hides and unticks it,
    // and StartBtnClick then sends no record anyway.
    RecordCheck->setVisible(static_cast<bool>(FRecord));
    RecordCheck->setChecked(static_cast<bool>(FRecord));
}

// On failure the loaded profile, the edit and the values line all stay as they were. The message
// joins LangText 563 and the error with a carriage return.
bool TBenchModeDlg::LoadProfileFile(const QString& path) {
    Profile profile;
    QString error;
    if (!LoadProfile(path, profile, error)) {
        FDialogs.Message(LangText(567), LangText(563) + QLatin1Char('\r') + error,
                         IDialogs::Icon::Error);
        return false;
    }
    FProfile = profile;
    FProfileLoaded = true;
    ProfileEdit->setText(path);
    ProfileValuesLabel->setText(ProfileValues(profile));
    return true;
}

void TBenchModeDlg::ProfileBtnClick() {
    const std::optional<QString> chosen =
        FDialogs.OpenFile(LangText(565), ReadFolderSetting(QStringLiteral("PROFILE")), QString(),
                          LangText(565) + QStringLiteral(" (*.ini)"), QStringLiteral("ini"));
    // A cancelled dialog and an empty path both change nothing.
    if (!chosen || chosen->isEmpty()) return;
    // The folder is stored only once the file has loaded.
    if (LoadProfileFile(*chosen)) RememberFolder("PROFILE", QFileInfo(*chosen).absolutePath());
}

void TBenchModeDlg::FolderBtnClick() {
    const std::optional<QString> chosen = ChooseFolder(LangText(569), FolderEdit->text());
    if (!chosen || chosen->isEmpty()) return;
    FolderEdit->setText(*chosen);
    // Choosing a folder also ticks the event log option.
    EventLogCheck->setChecked(true);
}

void TBenchModeDlg::SummaryBtnClick() {
    const QString current = SummaryEdit->text();
    // With no summary file yet, the dialog offers bench.csv; otherwise it offers the current
    // file's folder and name.
    const std::optional<QString> chosen = FDialogs.SaveFile(
        LangText(577), current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
        current.isEmpty() ? QStringLiteral("bench.csv") : QFileInfo(current).fileName(),
        LangText(577) + QStringLiteral(" (*.csv)"), QStringLiteral("csv"));
    if (chosen && !chosen->isEmpty()) SummaryEdit->setText(*chosen);
}

void TBenchModeDlg::EnableSettings(bool enabled) {
    // Stop and Close are left out; their state is set by the run's own code.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ProfileEdit, ProfileBtn, ApplyProfileCheck, EventLogCheck, FolderEdit, FolderBtn,
             RecordCheck, SummaryEdit, SummaryBtn, BumpCheck, StartBtn, CradleList})
        w->setEnabled(enabled);
}

void TBenchModeDlg::StartBtnClick() {
    if (Running()) return;
    // Applying a profile needs one loaded; with the option off, Start goes ahead without one.
    if (ApplyProfileCheck->isChecked() && !FProfileLoaded) {
        FDialogs.Message(LangText(567), LangText(563), IDialogs::Icon::Warning);
        return;
    }
    BenchOptions o;
    o.applyProfile = ApplyProfileCheck->isChecked();
    o.profile = FProfile;
    // Only the file name of the profile goes into the options, not its folder.
    o.profileName = QFileInfo(ProfileEdit->text()).fileName();
    o.saveEventLog = EventLogCheck->isChecked();
    o.eventLogFolder = FolderEdit->text().trimmed();
    // Recording needs both a record function and the check ticked.
    o.record = FRecord && RecordCheck->isChecked();
    o.summaryFile = SummaryEdit->text().trimmed();
    o.bumpTest = BumpCheck->isChecked();
    o.bumpTolerance = ReadBumpTolerance();
    o.bumpTimings = BumpTimings;
    std::vector<CradlePort> picked;
    // The loop is bounded by both counts, so an item without a matching cradle is never read.
    for (int i = 0; i < CradleList->count() && i < int(FCradleChoice.size()); ++i)
        if (CradleList->item(i)->checkState() == Qt::Checked)
            picked.push_back(FCradleChoice[size_t(i)]);
    if (picked.empty()) {
        FDialogs.Message(LangText(567), LangText(178), IDialogs::Icon::Warning);
        return;
    }
    // Several cradles go to StartCradles. The folders are stored only when that run has started.
    if (picked.size() > 1) {
        if (StartCradles(o, picked)) {
            if (o.saveEventLog) RememberFolder("BENCHEVENTLOG", o.eventLogFolder);
            RememberFolder("BENCHSUMMARY", o.summaryFile);
        }
        return;
    }
    // One cradle: driven here, on a link of this window's own bound to that cradle.
    auto link = std::make_unique<TComSGD>();
    link->BindCradle(picked[0].device, picked[0].key);
    link->OnRead = FLink.OnRead; // the traffic monitor sees it as before
    link->OnIdle = FLink.OnIdle;
    // The run keeps a reference to *link, so the link must outlive it; FOwnLink holds it for that.
    auto run = std::make_unique<BenchRun>(*link, o, Timings);
    run->record = FRecord;
    // The span gas change pauses one second; the window stays painted and takes Stop.
    run->pause = [](float seconds) { WaitSeconds(seconds); };
    if (WallClock) run->wallClock = WallClock;
    run->changed = [this] { ShowState(); };
    // On an error this method returns, dropping the new run and link; any earlier run and its
    // panels stay as they were.
    const QString error = run->Begin();
    if (!error.isEmpty()) {
        FDialogs.Message(LangText(567), error, IDialogs::Icon::Error);
        return;
    }
    // The old run goes first, while FOwnLink still holds the link it refers to; only then is that
    // link replaced.
    FRun.reset();
    FCradles.reset(); // a run over several cradles before: its panels go
    for (TBenchCradlePanel* p : Panels)
        delete p;
    Panels.clear();
    FOwnLink = std::move(link);
    FRun = std::move(run);
    ResultPanel->setVisible(true);
    PanelsScroll->setVisible(false);
    if (o.saveEventLog) RememberFolder("BENCHEVENTLOG", o.eventLogFolder);
    RememberFolder("BENCHSUMMARY", o.summaryFile);
    EnableSettings(false);
    StopBtn->setEnabled(true);
    SummaryErrorLabel->clear();
    ShowState();
    // The first step runs at once from the event loop.
    FTimer->start(0);
}

bool TBenchModeDlg::StartCradles(const BenchOptions& o, const std::vector<CradlePort>& cradles) {
    BenchOptions options = o;
    // Recording over several cradles also needs FFleetOpener; without it, nothing is recorded.
    options.record = o.record && FFleetOpener;
    auto run = std::make_unique<BenchCradles>(cradles, options, Timings);
    run->openFleet = FFleetOpener;
    // The workers tell this window on their threads; it shows their news on its own.
    run->changed = [this](int index) {
        // Queued, so ShowCradle runs on the window's thread whatever thread the worker calls from.
        QMetaObject::invokeMethod(
            this, [this, index] { ShowCradle(index); }, Qt::QueuedConnection);
    };
    run->finished = [this] {
        QMetaObject::invokeMethod(
            this, [this] { CradlesEnded(); }, Qt::QueuedConnection);
    };
    // Any earlier runs end before their panels are deleted.
    FCradles.reset();
    FRun.reset();
    // The panels, two a row.
    for (TBenchCradlePanel* p : Panels)
        delete p;
    Panels.clear();
    auto* grid = static_cast<QGridLayout*>(PanelsArea->layout());
    // Two columns when there is more than one cradle: three cradles sit at (0,0), (0,1) and (1,0).
    const int columns = cradles.size() > 1 ? 2 : 1;
    for (size_t i = 0; i < cradles.size(); ++i) {
        auto* panel = new TBenchCradlePanel(cradles[i].name, PanelsArea);
        grid->addWidget(panel, int(i) / columns, int(i) % columns);
        Panels.push_back(panel);
    }
    // The panels are built before Begin. On an error they stay in the hidden area with no run
    // held, and ResultPanel stays in view.
    const QString error = run->Begin();
    if (!error.isEmpty()) {
        FDialogs.Message(LangText(567), error, IDialogs::Icon::Error);
        return false;
    }
    FCradles = std::move(run);
    // FCradles is kept after the run ends, for its views and counters. FCradlesRunning tells a
    // running run from an ended one.
    FCradlesRunning = true;
    ResultPanel->setVisible(false);
    PanelsScroll->setVisible(true);
    EnableSettings(false);
    StopBtn->setEnabled(true);
    SummaryErrorLabel->clear();
    // Each panel shows its first state at once, before any news from the workers.
    for (int i = 0; i < int(Panels.size()); ++i)
        ShowCradle(i);
    return true;
}

void TBenchModeDlg::FitPanels() {
    const QScreen* screen = this->screen();
    // Nothing is measured while the window is hidden or has no screen.
    if (!isVisible() || !screen) return;
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // A panel whose text changed just now has not yet told the grid: each is measured anew.
    for (TBenchCradlePanel* p : Panels)
        p->layout()->activate();
    QLayout* grid = PanelsArea->layout();
    grid->activate();
    // The panels' width (a long word of a waiting text does not wrap) is the least the window
    // takes, with room for the scroll bar, up to the screen's width (beyond it they scroll
    // sideways); the window's layout widens it to that.
    const QScrollBar* scrollBar = PanelsScroll->verticalScrollBar();
    // The wider of the scroll bar's size hint and the style's scroll bar extent is reserved, so
    // the panels do not end up under the bar.
    const int bar = std::max(scrollBar->sizeHint().width(),
                             style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scrollBar));
    // The width left for the panels on the screen. For example, a 1920-pixel screen with 8-pixel
    // frames and a 700-pixel window around a 660-pixel scroll area leaves 1920 - 16 - 40 = 1864.
    const int room = screen->availableGeometry().width() - frame.left() - frame.right() -
                     (width() - PanelsScroll->width());
    // The panels' minimum width plus the bar, capped at the room on screen.
    PanelsScroll->setMinimumWidth(std::min(grid->totalMinimumSize().width() + bar, room));
    layout()->activate();
    // Their height at the width they have: the window grows to it as far as the screen allows
    // (never shrinks); beyond that they scroll. A size the window system has not yet applied
    // is waited for: the next change of a panel comes here again.
    if (layout()->geometry() != rect()) return;
    const int viewWidth = PanelsScroll->width() - bar;
    // The grid's height at the visible width when it supports height-for-width, otherwise its size
    // hint's height.
    const int need = grid->hasHeightForWidth() ? grid->totalHeightForWidth(viewWidth)
                                               : grid->totalSizeHint().height();
    const int extra = need - PanelsScroll->height();
    // When the panels already fit, the window keeps its size.
    if (extra <= 0) return;
    const QRect fitted = FitIntoArea(QRect(geometry().topLeft(), size() + QSize(0, extra)),
                                     screen->availableGeometry(), frame, minimumSize());
    // FitIntoArea may shorten the request to fit the screen; the window only ever grows.
    if (fitted.height() > height()) setGeometry(fitted);
}

void TBenchModeDlg::ShowCradle(int index) {
    // A stale index, or news arriving after the run was dropped, is ignored.
    if (!FCradles || index < 0 || index >= int(Panels.size())) return;
    Panels[size_t(index)]->Show(FCradles->View(index), FCradles->StopRequested());
    FitPanels(); // a longer text may need more room
    ShowState();
}

// Ignores a second call, and any call with no run under way.
void TBenchModeDlg::CradlesEnded() {
    if (!FCradles || !FCradlesRunning) return;
    FCradles->Wait(); // every worker has ended: the threads are joined at once
    FCradlesRunning = false;
    // A last showing with stopping off, so no panel keeps the stop line after the run ended.
    for (int i = 0; i < int(Panels.size()); ++i)
        Panels[size_t(i)]->Show(FCradles->View(i), false);
    EndRun();
    // A close asked for during the run goes ahead now, without asking MayClose again.
    if (FCloseWhenEnded) {
        FCloseWhenEnded = false;
        QDialog::reject();
    }
}

void TBenchModeDlg::StopBtnClick() {
    if (!Running()) return;
    // Several cradles: the stop is requested and every panel is shown again to carry the stop
    // line.
    if (FCradles && FCradlesRunning) {
        FCradles->RequestStop();
        StopBtn->setEnabled(false);
        for (int i = 0; i < int(Panels.size()); ++i)
            ShowCradle(i);
        return;
    }
    FRun->RequestStop();
    StopBtn->setEnabled(false);
    ShowState();
    if (!FRun->InStep()) FTimer->start(0); // a wait ends at once
}

void TBenchModeDlg::Pump() {
    if (!FRun) return;
    // Step returns the moment it is next due, or nothing once the run is over.
    const std::optional<BenchRun::TimePoint> next = FRun->Step();
    if (!next) {
        EndRun();
    } else {
        // Sleep in the event loop until the run is due.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*next - BenchRun::Clock::now());
        // The wait is clamped to between 0 and one hour; for example, 1500.3 ms left gives 1501.
        FTimer->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 3600 * 1000)));
    }
    // A close asked for during the step is made again now that the step has returned.
    if (FCloseAfterStep) {
        FCloseAfterStep = false;
        reject();
    }
}

void TBenchModeDlg::EndRun() {
    FTimer->stop();
    EnableSettings(true);
    StopBtn->setEnabled(false);
    ShowState();
}

bool TBenchModeDlg::MayClose() {
    // A busy run, single or over several cradles, refuses the close and shows LangText 576.
    if ((FRun && FRun->Busy()) || (FCradles && FCradlesRunning && FCradles->Busy())) {
        FDialogs.Message(LangText(567), LangText(576), IDialogs::Icon::Warning);
        return false;
    }
    return true;
}

void TBenchModeDlg::reject() {
    if (!MayClose()) return;
    // Several cradles that are not busy: the window closes from CradlesEnded once every worker has
    // ended.
    if (FCradles && FCradlesRunning) {
        // The workers end at their next piece (no detector's steps run now); the window
        // closes once they have.
        FCradles->RequestStop();
        StopBtn->setEnabled(false);
        FCloseWhenEnded = true;
        return;
    }
    if (Running()) {
        // A single run is asked to stop, then either finishes inside its current step or is
        // stepped once here to end.
        FRun->RequestStop();
        // Inside a handshake attempt (the window painting meanwhile) the run ends after it.
        if (FRun->InStep()) {
            FCloseAfterStep = true;
            return;
        }
        FRun->Step(); // ends it: the link is closed
        EndRun();
    }
    QDialog::reject();
}

void TBenchModeDlg::closeEvent(QCloseEvent* event) {
    // While busy, the close box only shows the refusal and is ignored.
    if ((FRun && FRun->Busy()) || (FCradles && FCradlesRunning && FCradles->Busy())) {
        MayClose();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event); // through reject()
}

void TBenchModeDlg::SetPanel(const QColor& background, const QColor& text) {
    QPalette pal = ResultPanel->palette();
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::WindowText, text);
    ResultPanel->setPalette(pal);
    // The labels get the text colour in their own palettes, as in the cradle panels.
    for (QLabel* l : {ResultSerialLabel, ResultWordLabel, ResultLinesLabel, ResultHintLabel}) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, text);
        l->setPalette(lp);
    }
}

void TBenchModeDlg::ShowResult(const BenchResult& r) {
    SetPanel(r.done ? kGreen : kRed, r.done ? Qt::black : Qt::white);
    ResultSymbol->SetKind(r.done ? TBenchSymbol::Kind::Done : TBenchSymbol::Kind::Failed,
                          r.done ? Qt::black : Qt::white);
    ResultSerialLabel->setText(r.serial.isEmpty() ? QStringLiteral("---") : r.serial);
    ResultWordLabel->setText(r.done ? LangText(35) : LangText(36));
    QStringList lines;
    // Only the steps that were chosen get a line; a failure adds its reason last.
    if (r.profile.outcome != BenchOutcome::NotChosen) lines << StepLine(LangText(565), r.profile);
    if (r.eventLog.outcome != BenchOutcome::NotChosen) lines << StepLine(LangText(221), r.eventLog);
    if (r.fleet.outcome != BenchOutcome::NotChosen) lines << StepLine(LangText(570), r.fleet);
    if (!r.done) lines << r.reason;
    ResultLinesLabel->setText(lines.join(QLatin1Char('\n')));
}

void TBenchModeDlg::ShowState() {
    // A run over several cradles is held here even after it ended, so its counters keep showing.
    if (FCradles) {
        // Several cradles: the panels show each; here the shared counters and summary.
        CountersLabel->setText(QStringLiteral("%1: %2    %3: %4")
                                   .arg(LangText(575))
                                   .arg(FCradles->DoneCount())
                                   .arg(LangText(36))
                                   .arg(FCradles->FailedCount()));
        const QString summaryError = FCradles->SummaryError();
        // An empty summary error leaves the label as it was; it is cleared only when a run starts.
        if (!summaryError.isEmpty())
            SummaryErrorLabel->setText(LangText(577) + QStringLiteral(": ") + summaryError);
        // Close is disabled only while the workers are busy.
        CloseBtn->setEnabled(!(FCradlesRunning && FCradles->Busy()));
        return;
    }
    // With no run at all, the panel shows the idle state.
    const BenchRun::State state = FRun ? FRun->CurrentState() : BenchRun::State::Idle;
    const bool stopping = FRun && FRun->StopRequested();
    QString hint;
    switch (state) {
    case BenchRun::State::Idle:
        if (FRun && FRun->LastResult()) {
            ShowResult(*FRun->LastResult());
        } else {
            SetPanel(kWaiting, Qt::black);
            ResultSymbol->SetKind(TBenchSymbol::Kind::None, Qt::black);
            ResultSerialLabel->setText(LangText(567));
            ResultWordLabel->clear();
            ResultLinesLabel->clear();
        }
        break;
    case BenchRun::State::Waiting: {
        SetPanel(kWaiting, Qt::black);
        ResultSymbol->SetKind(TBenchSymbol::Kind::Waiting, Qt::darkGray);
        ResultSerialLabel->setText(LangText(573));
        ResultWordLabel->clear();
        // Why nothing answers when it is not simply an empty cradle.
        QStringList lines;
        const uint8_t status = FRun->WaitStatus();
        // 0 and stNoHandshake get no reason line; any other wait status is explained.
        if (status != 0 && status != stNoHandshake) lines << BenchStatusReason(status);
        if (!FRun->WaitError().isEmpty()) lines << FRun->WaitError();
        if (const auto& last = FRun->LastResult())
            lines << last->serial + QStringLiteral(": ") +
                         (last->done ? LangText(35) : LangText(36));
        ResultLinesLabel->setText(lines.join(QLatin1Char('\n')));
        break;
    }
    case BenchRun::State::Working:
        SetPanel(Qt::white, Qt::black);
        ResultSymbol->SetKind(TBenchSymbol::Kind::Working, Qt::black);
        ResultSerialLabel->setText(FRun->CurrentSerial().isEmpty() ? QStringLiteral("...")
                                                                   : FRun->CurrentSerial());
        ResultWordLabel->setText(LangText(578) + QStringLiteral("..."));
        ResultLinesLabel->clear();
        break;
    case BenchRun::State::Removal:
        ShowResult(*FRun->LastResult());
        hint = LangText(574);
        break;
    }
    // While stopping, the stop hint replaces the removal hint on every state but Idle.
    if (stopping && state != BenchRun::State::Idle) hint = LangText(572) + QStringLiteral("...");
    ResultHintLabel->setText(hint);
    CountersLabel->setText(QStringLiteral("%1: %2    %3: %4")
                               .arg(LangText(575))
                               .arg(FRun ? FRun->DoneCount() : 0)
                               .arg(LangText(36))
                               .arg(FRun ? FRun->FailedCount() : 0));
    if (FRun && !FRun->SummaryError().isEmpty())
        SummaryErrorLabel->setText(LangText(577) + QStringLiteral(": ") + FRun->SummaryError());
    // Only Working counts as busy, so Close stays enabled while waiting and during removal.
    const bool busy = state == BenchRun::State::Working;
    CloseBtn->setEnabled(!busy);
    // Stop stays disabled once a stop has been requested.
    if (StopBtn->isEnabled() && stopping) StopBtn->setEnabled(false);
}
