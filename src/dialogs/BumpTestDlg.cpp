// The bump test window over the bump test run (BumpTestDlg.h).

#include "BumpTestDlg.h"

#include "Label3DBorder.h"
#include "Language.h"
#include "ResultMessages.h"
#include "RxSpinEdit.h"
#include "Settings.h"
#include "SpanGas.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

// The readings of the run as a line over the seconds, with the low alarm level dashed.
class TBumpChart : public QWidget {
  public:
    explicit TBumpChart(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("Chart"));
        setMinimumSize(320, 120);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
    }
    // Replaces the whole series and both scale hints, then asks for a repaint. The dialog calls it
    // with an empty list from Prepare, and with the run's points on each change.
    void SetData(const QList<QPointF>& points, double low, double limit) {
        FPoints = points;
        FLow = low;
        FLimit = limit;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
        // Both scales have a floor so an empty or flat series still gets a non-zero divisor. The x
        // scale spans at least the limit and at least 1. The y scale spans at least twice the low
        // alarm level and at least 1. Both then grow to fit the points, y with 10% headroom.
        // Example: low 20, limit 60 and points up to x 75 and y 50 give xMax 75 and yMax 55.
        double xMax = std::max(FLimit, 1.0);
        double yMax = std::max(FLow * 2.0, 1.0);
        for (const QPointF& pt : FPoints) {
            xMax = std::max(xMax, pt.x());
            yMax = std::max(yMax, pt.y() * 1.1);
        }
        // Maps a data point into the inner area with y growing upwards. Negative readings are
        // drawn on the bottom edge rather than below the frame.
        auto map = [&](const QPointF& pt) {
            return QPointF(area.left() + area.width() * pt.x() / xMax,
                           area.bottom() - area.height() * std::max(0.0, pt.y()) / yMax);
        };
        p.setPen(QPen(Qt::gray, 1));
        p.drawRect(area);
        // The dashed alarm line is only drawn for a positive low level, so without one the chart
        // shows just the frame.
        if (FLow > 0) {
            p.setPen(QPen(QColor(0xE0, 0x80, 0x00), 1, Qt::DashLine));
            const double y = map(QPointF(0, FLow)).y();
            p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        }
        // With no points there is nothing to join. The path starts at the first mapped point, and
        // the loop then lines through every point, that first one included.
        if (FPoints.isEmpty()) return;
        QPainterPath path(map(FPoints.front()));
        for (const QPointF& pt : FPoints)
            path.lineTo(map(pt));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::red, 2));
        p.drawPath(path);
    }

  private:
    QList<QPointF> FPoints;
    // These hold 0 and 60 until SetData gives the values of the configuration or the run.
    double FLow = 0;
    double FLimit = 60;
};

namespace {

const QColor kLime{0x00, 0xFF, 0x00};
const QColor kRed{0xFF, 0x00, 0x00};
const QColor kWhite{0xFF, 0xFF, 0xFF};
const QColor kBlack{0x00, 0x00, 0x00};

// Takes the font by value and returns a bold copy; a pixel size of 0 keeps the size the font
// already has.
QFont bold(QFont f, int pixelSize = 0) {
    f.setBold(true);
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    return f;
}

} // namespace

TBumpTestDlg::TBumpTestDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent, BumpTimings timings)
    : QDialog(parent), FLink(link), FDialogs(dialogs), FTimings(timings) {
    setObjectName(QStringLiteral("TBumpTestDlg"));
    setModal(true);
    KeepWindowPlace(this, QStringLiteral("BumpTest"));

    SpanGasCheck = new QCheckBox;
    SpanGasCheck->setObjectName(QStringLiteral("SpanGasCheck"));
    // The check starts ticked, which is why GasSpin is disabled at the end of the constructor:
    // while the detector's span gas is used, the typed value is not.
    SpanGasCheck->setChecked(true);
    GasSpin = new TRxSpinEdit;
    GasSpin->setObjectName(QStringLiteral("GasSpin"));
    GasSpin->SetDecimal(1);
    GasSpin->setSingleStep(0.1);
    GasSpin->SetMinValue(0);
    GasSpin->SetMaxValue(kSpanGasMax);
    GasUnitLabel = new QLabel;
    GasUnitLabel->setObjectName(QStringLiteral("GasUnitLabel"));
    LimitSpin = new QSpinBox;
    LimitSpin->setObjectName(QStringLiteral("LimitSpin"));
    LimitSpin->setRange(1, 3600);
    // The limit is shown as a count of timing periods; StartBtnClick multiplies it back by the
    // period.
    LimitSpin->setValue(static_cast<int>(timings.limit / timings.period));
    ToleranceSpin = new QSpinBox;
    ToleranceSpin->setObjectName(QStringLiteral("ToleranceSpin"));
    ToleranceSpin->setRange(1, 100);

    PromptLabel = new TLabel3DBorder;
    PromptLabel->setObjectName(QStringLiteral("PromptLabel"));
    PromptLabel->SetHorizontalAlignment(Qt::AlignCenter);
    PromptLabel->setMinimumHeight(40);
    ValueLabel = new QLabel;
    ValueLabel->setObjectName(QStringLiteral("ValueLabel"));
    ValueLabel->setAlignment(Qt::AlignCenter);
    AlarmLabel = new QLabel;
    AlarmLabel->setObjectName(QStringLiteral("AlarmLabel"));
    AlarmLabel->setAlignment(Qt::AlignCenter);
    Chart = new TBumpChart;
    ResultLabel = new TLabel3DBorder;
    ResultLabel->setObjectName(QStringLiteral("ResultLabel"));
    ResultLabel->SetHorizontalAlignment(Qt::AlignCenter);
    ResultLabel->setMinimumHeight(60);
    ReasonLabel = new QLabel;
    ReasonLabel->setObjectName(QStringLiteral("ReasonLabel"));
    ReasonLabel->setAlignment(Qt::AlignCenter);
    ReasonLabel->setWordWrap(true);
    StampLabel = new QLabel;
    StampLabel->setObjectName(QStringLiteral("StampLabel"));
    WarningLabel = new QLabel;
    WarningLabel->setObjectName(QStringLiteral("WarningLabel"));
    WarningLabel->setWordWrap(true);
    QPalette warn = WarningLabel->palette();
    warn.setColor(QPalette::WindowText, kRed);
    WarningLabel->setPalette(warn);

    StartBtn = new QPushButton;
    StartBtn->setObjectName(QStringLiteral("StartBtn"));
    CancelBtn = new QPushButton;
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CertificateBtn = new QPushButton;
    CertificateBtn->setObjectName(QStringLiteral("CertificateBtn"));
    CloseBtn = new QPushButton;
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    // With autoDefault off, no button becomes the dialog's default, so Enter in a spin box does
    // not press one.
    for (QPushButton* b : {StartBtn, CancelBtn, CertificateBtn, CloseBtn}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(30);
    }

    auto* gasRow = new QHBoxLayout;
    gasRow->addWidget(SpanGasCheck);
    gasRow->addWidget(GasSpin, 1);
    gasRow->addWidget(GasUnitLabel);
    auto* form = new QFormLayout;
    form->setObjectName(QStringLiteral("InputForm"));
    // The form rows get empty labels here; their captions are set below through labelOf, which
    // reads them back by row.
    form->addRow(new QLabel, gasRow);
    form->addRow(new QLabel, LimitSpin);
    form->addRow(new QLabel, ToleranceSpin);
    auto* live = new QHBoxLayout;
    auto* reading = new QVBoxLayout;
    reading->addWidget(ValueLabel);
    reading->addWidget(AlarmLabel);
    live->addLayout(reading, 1);
    live->addWidget(Chart, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(CertificateBtn);
    buttons->addWidget(CloseBtn);
    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(PromptLabel);
    column->addLayout(live, 1);
    column->addWidget(ResultLabel);
    column->addWidget(ReasonLabel);
    column->addWidget(StampLabel);
    column->addWidget(WarningLabel);
    column->addLayout(buttons);

    // One single-shot timer drives the run. Schedule arms it for the next moment the run needs,
    // and its timeout calls Pass.
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TBumpTestDlg::Pass);
    connect(StartBtn, &QPushButton::clicked, this, &TBumpTestDlg::StartBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TBumpTestDlg::CancelBtnClick);
    connect(CertificateBtn, &QPushButton::clicked, this, &TBumpTestDlg::CertificateBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &TBumpTestDlg::reject);
    // GasSpin is only editable with the check off and no run going, the same rule SetInputsEnabled
    // keeps.
    connect(SpanGasCheck, &QCheckBox::toggled, this,
            [this](bool on) { GasSpin->setEnabled(!on && !Running()); });

    // Texts.
    setWindowTitle(LangText(109));
    // The cast holds because rows 0 to 2 were each created with a QLabel in the label role.
    auto labelOf = [form](int row) {
        return static_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
    };
    labelOf(0)->setText(LangText(110));
    labelOf(1)->setText(LangText(111));
    labelOf(2)->setText(LangText(112));
    // The inputs and the chart are named after their captions.
    labelOf(0)->setBuddy(GasSpin);
    labelOf(1)->setBuddy(LimitSpin);
    labelOf(2)->setBuddy(ToleranceSpin);
    GasSpin->setAccessibleName(LangText(110));
    LimitSpin->setAccessibleName(LangText(111));
    ToleranceSpin->setAccessibleName(LangText(112));
    Chart->setAccessibleName(LangText(109));
    SpanGasCheck->setText(LangText(525));
    GasSpin->setToolTip(LangText(136));
    StartBtn->setText(LangText(113));
    CancelBtn->setText(LangText(4));
    CertificateBtn->setText(LangText(114));
    CloseBtn->setText(LangText(115));
    ValueLabel->setFont(bold(font(), 28));
    AlarmLabel->setFont(bold(font(), 16));
    PromptLabel->setFont(bold(font(), 18));
    PromptLabel->SetTransparent(false);
    PromptLabel->SetColor(kWhite);
    ResultLabel->setFont(bold(font(), 37));
    ResultLabel->SetTransparent(false);
    ResultLabel->SetColor(kWhite);
    ReasonLabel->setFont(bold(font()));
    // The tolerance comes from the stored setting; StartBtnClick writes it back only when it was
    // changed.
    ToleranceSpin->setValue(ReadBumpTolerance());
    // Cancel and Certificate stay off until a run starts or a run leaves a record.
    GasSpin->setEnabled(false);
    CancelBtn->setEnabled(false);
    CertificateBtn->setEnabled(false);
    resize(560, 520);
}

TBumpTestDlg::~TBumpTestDlg() {
    // A window destroyed during a run (the program ends) ends the session with the detector.
    FTimer->stop();
    try {
        if (FTest) FTest->Abandon();
    } catch (...) {
        // A destructor never throws; the run's own destructor closes the link.
    }
}

void TBumpTestDlg::Prepare(const RSGDCFG& cfg) {
    // A sensor type that is not found (index below 0) leaves the unit empty, so readings are shown
    // without one.
    const int row = SensorTypeIndex(cfg.mGas.mSensorType);
    FUnit = row >= 0 ? SensorTypes[static_cast<size_t>(row)].mUnit : QString();
    GasUnitLabel->setText(FUnit);
    // The configuration holds tenths, clamped at zero before scaling: a span gas of 250 shows as
    // 25.0, a negative one as 0.0.
    GasSpin->SetValue(std::max<int>(cfg.mGas.mSpanGas, 0) / 10.0);
    // Clears the chart and sets its alarm line and x limit ahead of any run.
    Chart->SetData({}, cfg.mGas.mAlarmLow / 10.0, LimitSpin->value());
}

void TBumpTestDlg::SetInputsEnabled(bool on) {
    SpanGasCheck->setEnabled(on);
    // Enabling the inputs still keeps GasSpin off while the span gas check is ticked.
    GasSpin->setEnabled(on && !SpanGasCheck->isChecked());
    LimitSpin->setEnabled(on);
    ToleranceSpin->setEnabled(on);
}

void TBumpTestDlg::StartBtnClick() {
    // A click during a run is ignored, so a running TBumpTest is never replaced.
    if (Running()) return;
    // interpretText commits text still being typed in each spin box, so the values read below are
    // the ones on screen.
    GasSpin->interpretText();
    LimitSpin->interpretText();
    ToleranceSpin->interpretText();
    if (ToleranceSpin->value() != ReadBumpTolerance()) {
        try {
            WriteBumpTolerance(ToleranceSpin->value());
        } catch (const std::exception&) {
            // The test runs with the tolerance shown; only the remembered value is lost.
        }
    }
    BumpTimings t = FTimings;
    // The limit spin is a count of periods; the run gets it back as period times count.
    t.limit = t.period * LimitSpin->value();
    std::optional<int> gas;
    // An empty gas tells the run to use the detector's span gas. A typed value goes in rounded
    // tenths: 2.5 becomes 25.
    if (!SpanGasCheck->isChecked()) gas = static_cast<int>(std::lround(GasSpin->Value() * 10.0));
    // Replacing FTest destroys the previous finished run, so its record and view are gone from
    // here on.
    FTest = std::make_unique<TBumpTest>(FLink, gas, ToleranceSpin->value(), t);
    FTest->OnChange = [this] { ShowView(); };
    // The window is put into run mode before Start; if Start fails, EndOfRun is called at once and
    // puts it back.
    SetInputsEnabled(false);
    StartBtn->setEnabled(false);
    CertificateBtn->setEnabled(false);
    CloseBtn->setEnabled(false);
    CancelBtn->setEnabled(true);
    // A started run gets its first pass as soon as the event loop is back (a wait of 0).
    if (FTest->Start(BumpClock::now()))
        Schedule(BumpClock::now());
    else
        EndOfRun();
}

void TBumpTestDlg::Schedule(BumpTime next) {
    // The wait is rounded up to whole milliseconds so the timer does not fire before `next`, and a
    // moment already past gives 0. Example: 12.3 ms ahead arms 13 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - BumpClock::now());
    FTimer->start(static_cast<int>(std::max<int64_t>(0, wait.count())));
}

void TBumpTestDlg::Pass() {
    // Events handled during an exchange never start a second pass inside the first.
    if (!FTest || FInPass) return;
    FInPass = true;
    // Step returns the next moment the run needs, or nothing once it is over. The flag is cleared
    // before scheduling, so CancelBtnClick may arm the timer again.
    const auto next = FTest->Step(BumpClock::now());
    FInPass = false;
    if (next)
        Schedule(*next);
    else
        EndOfRun();
}

void TBumpTestDlg::ShowView() {
    // Called from the run's OnChange and from EndOfRun; with no run there is nothing to show.
    if (!FTest) return;
    const BumpView& v = FTest->View();
    PromptLabel->setText(v.prompt);
    // The prompt turns pale yellow only for the last applying step, and is white otherwise.
    if (v.phase == BumpPhase::Applying && v.last) {
        PromptLabel->SetColor(QColor(0xFF, 0xFF, 0x80));
    } else {
        PromptLabel->SetColor(kWhite);
    }
    // An empty value shows as three dashes; otherwise the value is followed by the unit from
    // Prepare.
    ValueLabel->setText(v.valueText.isEmpty() ? QStringLiteral("---")
                                              : v.valueText + QLatin1Char(' ') + FUnit);
    // An empty or "-" alarm text clears the alarm line instead of showing a caption with nothing
    // after it.
    AlarmLabel->setText(v.alarmText.isEmpty() || v.alarmText == QLatin1String("-")
                            ? QString()
                            : LangText(138) + QStringLiteral(": ") + v.alarmText);
    // The x limit comes from LimitSpin, which is disabled during a run, so it matches the limit
    // the run was started with.
    Chart->SetData(v.points, FTest->GasBlock().mAlarmLow / 10.0, LimitSpin->value());
    // While the detector's span gas is used, the spin shows the gas the run reports, once that is
    // above zero.
    if (SpanGasCheck->isChecked() && FTest->GasTenths() > 0)
        GasSpin->SetValue(FTest->GasTenths() / 10.0);
    // Pass is black on lime and Fail white on red; None clears the text and leaves a white box.
    switch (v.verdict) {
    case BumpVerdict::Pass:
        ResultLabel->setText(LangText(119));
        ResultLabel->SetColor(kLime);
        ResultLabel->SetFontColor(kBlack);
        break;
    case BumpVerdict::Fail:
        ResultLabel->setText(LangText(120));
        ResultLabel->SetColor(kRed);
        ResultLabel->SetFontColor(kWhite);
        break;
    case BumpVerdict::None:
        ResultLabel->clear();
        ResultLabel->SetColor(kWhite);
        break;
    }
    ReasonLabel->setText(v.reason);
    StampLabel->setText(v.stamp.isEmpty() ? QString()
                                          : LangText(124) + QStringLiteral(": ") + v.stamp);
    WarningLabel->setText(v.warning);
}

void TBumpTestDlg::EndOfRun() {
    // Stopping the timer first means no queued pass can step the ended run.
    FTimer->stop();
    ShowView();
    // The link's status is reported only when the run ended with no verdict, was not cancelled and
    // left a non-zero status.
    if (FTest && FTest->Verdict() == BumpVerdict::None && !FTest->Cancelled() &&
        FTest->Status() != 0) {
        // The link's failure as the main window reports it.
        const uint8_t status = FTest->Status();
        const ResultRow row = ResultFor(status);
        // The status is written as two upper-case hex digits: 10 gives "(0x0A)".
        const QString text = LangText(row.statusText) + QStringLiteral(" (0x") +
                             QString::number(status, 16).toUpper().rightJustified(2, u'0') +
                             QLatin1Char(')');
        ReasonLabel->setText(text);
        FDialogs.Message(LangText(109), text + QLatin1Char('\r') + ResultBoxText(row),
                         IDialogs::Icon::Error);
    }
    // A record error is reported on its own, also after a run that reached a verdict.
    if (FTest && !FTest->RecordError().isEmpty())
        FDialogs.Message(LangText(109), LangText(135) + QLatin1Char('\r') + FTest->RecordError(),
                         IDialogs::Icon::Error);
    SetInputsEnabled(true);
    StartBtn->setEnabled(true);
    CancelBtn->setEnabled(false);
    CloseBtn->setEnabled(true);
    // Certificate is on only while the last run holds a record.
    CertificateBtn->setEnabled(FTest && FTest->HasRecord());
}

void TBumpTestDlg::CancelBtnClick() {
    if (!Running()) return;
    FTest->Cancel();
    // A zero timer lets the run take the cancel on its next pass straight away. During a pass the
    // timer is left alone, since Pass schedules or ends the run once Step returns.
    if (!FInPass) FTimer->start(0);
}

void TBumpTestDlg::closeEvent(QCloseEvent* event) {
    // While a run goes on, the close is refused and the warning label says why.
    if (Running()) {
        WarningLabel->setText(LangText(133));
        event->ignore();
    } else {
        QDialog::closeEvent(event);
    }
}

void TBumpTestDlg::reject() {
    // The close box, Escape and Close: refused while a run goes on (Cancel ends it).
    if (Running()) {
        WarningLabel->setText(LangText(133));
        return;
    }
    QDialog::reject();
}

void TBumpTestDlg::CertificateBtnClick() {
    if (!FTest || !FTest->HasRecord()) return;
    const BumpRecord& r = FTest->Record();
    // The proposed name is the serial, "_BUMP_", the record time as twelve digits (two-digit year
    // down to seconds) and ".pdf".
    const QString name = r.serial + QStringLiteral("_BUMP_") +
                         r.when.toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".pdf");
    const auto file =
        FDialogs.SaveFile(LangText(131), ReadFolderSetting(QStringLiteral("Certificate")), name,
                          LangText(539) + QStringLiteral(" (*.pdf)"), QStringLiteral("pdf"));
    // No file means the save dialog was dismissed, and nothing is written.
    if (!file) return;
    // An empty string means success. Any text is the failure shown to the user, and then the
    // folder is not remembered.
    const QString error = WriteBumpCertificate(*file, r, font().family());
    if (!error.isEmpty()) {
        FDialogs.Message(LangText(109), LangText(537) + QLatin1Char('\r') + error,
                         IDialogs::Icon::Error);
        return;
    }
    try {
        // The folder of the saved file becomes the starting folder for the next certificate.
        WriteFolderSetting(QStringLiteral("Certificate"), QFileInfo(*file).absolutePath());
    } catch (const std::exception&) {
        // The certificate is written; only the remembered folder is lost.
    }
}
