// The gas reading window: readings, chart, CSV log and calibration buttons over GasRun
// (GasLogs.h).

#include "GasLogs.h"

#include "Gauge.h"
#include "Settings.h"
#include "StUtils.h"
#include "WindowPlace.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace {

// Creates a label owned by the given parent, so Qt deletes it with that parent. It is placed at a
// fixed pixel rectangle, since the window uses no layouts and Prepare and FitPanel move widgets by
// their coordinates.
QLabel* makeLabel(QWidget* parent, const QRect& r, const QString& text = QString()) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    return l;
}

// A label that paints its own background, as the value labels of the window do.
void makeOpaque(QLabel* l, const QColor& colour) {
    // Without autoFillBackground a label paints nothing behind its text, so the Window colour set
    // below would never show.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, colour);
    l->setPalette(p);
}

// Any colour other than Blue or Red, including values added to CalColour later, falls back to
// black.
QColor calColour(CalColour c) {
    switch (c) {
    case CalColour::Blue:
        return Qt::blue;
    case CalColour::Red:
        return Qt::red;
    default:
        return Qt::black;
    }
}

} // namespace

// The timer is single-shot: each Pump arms it once with the wait the run asks for, and Wake
// re-arms it at zero after a click. PreciseTimer keeps those waits close to the run's timings.
TGasLogDlg::TGasLogDlg(TComSGD& link, IDialogs& dialogs, QWidget* parent)
    : QDialog(parent), FLink(link), FDialogs(dialogs) {
    setObjectName(QStringLiteral("GasLogDlg"));
    CreateControls();
    KeepWindowPlace(this, QStringLiteral("GasReading"));
    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TGasLogDlg::Pump);
}

// The timer is stopped before Abandon so that no further Pump pass is queued for the run being
// abandoned.
TGasLogDlg::~TGasLogDlg() {
    // A window destroyed in the middle of a run (the program ends) still aborts a watched
    // calibration, closes the link and records the run, also during a pause.
    FTimer->stop();
    try {
        if (FRun) FRun->Abandon();
    } catch (...) {
        // A destructor never throws; the run's own destructor closes the link.
    }
}

// Every widget gets a fixed design position here. Prepare then retexts the controls, adjusts the
// positions and records the result as the design that FitPanel grows from.
void TGasLogDlg::CreateControls() {
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));

    StartBtn = new QPushButton(QStringLiteral("Start Logging"), MainPanel);
    StartBtn->setGeometry(8, 8, 140, 32);
    StopBtn = new QPushButton(QStringLiteral("Stop Logging"), MainPanel);
    StopBtn->setGeometry(152, 8, 140, 32);
    // Stop is live only from StartBtnClick until EndRun.
    StopBtn->setEnabled(false);
    connect(StartBtn, &QPushButton::clicked, this, &TGasLogDlg::StartBtnClick);
    connect(StopBtn, &QPushButton::clicked, this, &TGasLogDlg::StopBtnClick);

    SensorViewGB = new QGroupBox(QStringLiteral("Acquired Sensor Value"), MainPanel);
    SensorViewGB->setGeometry(8, 48, 360, 284);
    QFont big = font();
    big.setBold(true);
    big.setPixelSize(24);
    const QColor panelColour(0xD8, 0xE4, 0xF0);
    // There is one row each for rows 0, 1 and 2, at y = 20, 56 and 92. Each row is 32 high with a
    // 4 pixel gap, and holds a caption panel, a value at x 152 and a count at x 256.
    for (int i = 0; i < 3; ++i) {
        const int y = 20 + i * 36;
        SensorPanel[i] = makeLabel(SensorViewGB, QRect(8, y, 140, 32));
        makeOpaque(SensorPanel[i], panelColour);
        SensorPanel[i]->setFrameShape(QFrame::Panel);
        SensorPanel[i]->setFrameShadow(QFrame::Raised);
        SensorValueLabel[i] = makeLabel(SensorViewGB, QRect(152, y, 100, 32), QStringLiteral("0"));
        SensorPeakLabel[i] = makeLabel(SensorViewGB, QRect(256, y, 100, 32), QStringLiteral("0"));
        for (QLabel* l : {SensorValueLabel[i], SensorPeakLabel[i]}) {
            l->setFont(big);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            makeOpaque(l, Qt::white);
        }
    }
    // These boxes sit inside the caption panels of rows 1 and 2, at x 6 to 24. Prepare pads the
    // captions with spaces so the text clears them. Pump copies their states into the run's
    // readBattery and readTemperature on every pass.
    SensorCheck2 = new QCheckBox(SensorPanel[1]);
    SensorCheck3 = new QCheckBox(SensorPanel[2]);
    for (QCheckBox* c : {SensorCheck2, SensorCheck3}) {
        c->setGeometry(6, 8, 18, 16);
        c->setChecked(true);
    }

    SensorHistoryGB = new QGroupBox(QStringLiteral("Status"), SensorViewGB);
    SensorHistoryGB->setGeometry(8, 128, 200, 148);
    // These English captions hold until Prepare sets the texts of the chosen language.
    static const char* statusCaptions[6] = {"Self Test Fail", "Calibration Fail",
                                            "Bump Test Fail", "Calibration Due",
                                            "Bump Due",       "Calibration progress"};
    for (int i = 0; i < 6; ++i) {
        SensorHistoryCheck[i] =
            new QCheckBox(QString::fromLatin1(statusCaptions[i]), SensorHistoryGB);
        SensorHistoryCheck[i]->setGeometry(8, 20 + i * 20, 188, 20);
        // The status and alarm boxes display only: mouse clicks pass through them and they take no
        // focus, so only ShowSample changes their state.
        SensorHistoryCheck[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
        SensorHistoryCheck[i]->setFocusPolicy(Qt::NoFocus);
    }
    SensorAlarmGB = new QGroupBox(QStringLiteral("Alarm"), SensorViewGB);
    SensorAlarmGB->setGeometry(212, 128, 136, 148);
    static const char* alarmCaptions[5] = {"TWA", "STEL", "LOW", "HIGH", "MULTI"};
    int row = 0;
    for (int i = 0; i < 5; ++i) {
        SensorAlarmCheck[i] = new QCheckBox(QString::fromLatin1(alarmCaptions[i]), SensorAlarmGB);
        SensorAlarmCheck[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
        SensorAlarmCheck[i]->setFocusPolicy(Qt::NoFocus);
        // Only the low and the high alarm are shown.
        const bool shown = i == 2 || i == 3;
        SensorAlarmCheck[i]->setVisible(shown);
        // row advances only for shown boxes, so LOW lands at y 20 and HIGH at y 40. The hidden
        // boxes all sit at y 20.
        SensorAlarmCheck[i]->setGeometry(8, 20 + (shown ? row++ : 0) * 20, 120, 20);
    }

    // Both axis ranges are replaced by ShowChart once data arrives. X starts at 0 to 100 with 11
    // ticks, a step of 10, and Y starts at 0 to 10.
    auto* chart = new QChart();
    chart->setBackgroundBrush(Qt::white);
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    SensorSeries = new QLineSeries();
    SensorSeries->setName(QStringLiteral("SensorSeries"));
    SensorSeries->setPen(QPen(Qt::red, 1.5));
    SensorSeries->setPointsVisible(false);
    SensorSeries->setPointLabelsVisible(false);
    chart->addSeries(SensorSeries);
    SensorAxisX = new QValueAxis();
    SensorAxisX->setRange(0, 100);
    SensorAxisX->setTickCount(11);
    SensorAxisX->setLabelFormat(QStringLiteral("%.0f"));
    SensorAxisY = new QValueAxis();
    SensorAxisY->setRange(0, 10);
    SensorAxisY->setTickCount(5);
    SensorAxisY->setLabelFormat(QStringLiteral("%.1f"));
    chart->addAxis(SensorAxisX, Qt::AlignBottom);
    chart->addAxis(SensorAxisY, Qt::AlignLeft);
    // QtCharts attaches a series only to an axis already added to the chart, so the axes are added
    // first.
    SensorSeries->attachAxis(SensorAxisX);
    SensorSeries->attachAxis(SensorAxisY);
    SensorChart = new QChartView(chart, MainPanel);
    SensorChart->setObjectName(QStringLiteral("SensorChart"));
    SensorChart->setRenderHint(QPainter::Antialiasing);
    SensorChart->setGeometry(372, 8, 420, 168);
    // The filter goes on the viewport because a QChartView delivers mouse events to its viewport,
    // not to the view itself.
    SensorChart->viewport()->installEventFilter(this);

    CalGB = new QGroupBox(QStringLiteral("Calibration"), MainPanel);
    CalGB->setGeometry(372, 180, 420, 152);
    CalCalBtn = new QPushButton(QStringLiteral("Calibration"), CalGB);
    CalZeroBtn = new QPushButton(QStringLiteral("Zero"), CalGB);
    CalSpanBtn = new QPushButton(QStringLiteral("Span"), CalGB);
    CalAbortBtn = new QPushButton(QStringLiteral("Cancel"), CalGB);
    // The tags 1 to 4 reach CalCalBtnClick through the lambda, which captures the tag by value.
    // Tag 4 is Cancel.
    const int tags[4] = {1, 2, 3, 4};
    QPushButton* buttons[4] = {CalCalBtn, CalZeroBtn, CalSpanBtn, CalAbortBtn};
    for (int i = 0; i < 4; ++i) {
        buttons[i]->setGeometry(8 + i * 102, 20, 98, 28);
        buttons[i]->setProperty("Tag", tags[i]);
        // All four buttons stay disabled until a run starts.
        buttons[i]->setEnabled(false);
        connect(buttons[i], &QPushButton::clicked, this,
                [this, tag = tags[i]] { CalCalBtnClick(tag); });
    }
    CalLabel1 = makeLabel(CalGB, QRect(8, 54, 140, 22), QStringLiteral("Calibration Gas"));
    // The filter turns a double-click on this label into CalLabel1DblClick.
    CalLabel1->installEventFilter(this);
    CalGasLabel = makeLabel(CalGB, QRect(152, 54, 80, 22));
    CalLabel2 = makeLabel(CalGB, QRect(8, 78, 140, 22), QStringLiteral("Zero"));
    CalZeroLabel = makeLabel(CalGB, QRect(152, 78, 80, 22));
    CalLabel3 = makeLabel(CalGB, QRect(8, 102, 140, 22), QStringLiteral("Span"));
    CalSpanLabel = makeLabel(CalGB, QRect(152, 102, 80, 22));
    for (QLabel* l : {CalGasLabel, CalZeroLabel, CalSpanLabel}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        makeOpaque(l, Qt::white);
    }
    // StartBtnClick sets the same maximum of 200 again at each run.
    CalGuage = new TGauge(CalGB);
    CalGuage->setGeometry(244, 54, 168, 22);
    CalGuage->SetMaxValue(200);
    CalGuage->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: lime; }"));
    CalProgLabel = makeLabel(CalGB, QRect(244, 78, 168, 22), QStringLiteral("(0)"));
    CalProgLabel->setAlignment(Qt::AlignCenter);
    CalLabel = makeLabel(CalGB, QRect(8, 126, 404, 22));

    // Below the window's own controls, so that none of them moves.
    PeakGB = new QGroupBox(QStringLiteral("Peak"), MainPanel);
    PeakGB->setObjectName(QStringLiteral("PeakGB"));
    PeakGB->setGeometry(8, 336, 784, 52);
    PeakCaptionLabel = makeLabel(PeakGB, QRect(8, 20, 40, 24), QStringLiteral("Peak"));
    PeakValueLabel = makeLabel(PeakGB, QRect(52, 20, 70, 24));
    SelfTestTimerCaptionLabel =
        makeLabel(PeakGB, QRect(128, 20, 108, 24), QStringLiteral("Self Test Timer"));
    SelfTestTimerLabel = makeLabel(PeakGB, QRect(240, 20, 80, 24));
    SelfTestFailsCaptionLabel =
        makeLabel(PeakGB, QRect(326, 20, 122, 24), QStringLiteral("Self Test Failures"));
    SelfTestFailsLabel = makeLabel(PeakGB, QRect(452, 20, 36, 24));
    for (QLabel* l : {PeakValueLabel, SelfTestTimerLabel, SelfTestFailsLabel}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        makeOpaque(l, Qt::white);
    }
    for (QLabel* l : {PeakCaptionLabel, SelfTestTimerCaptionLabel, SelfTestFailsCaptionLabel})
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ClearPeakBtn = new QPushButton(QStringLiteral("Clear Peak"), PeakGB);
    ClearPeakBtn->setObjectName(QStringLiteral("ClearPeakBtn"));
    ClearPeakBtn->setGeometry(494, 18, 104, 28);
    ClearPeakBtn->setEnabled(false);
    connect(ClearPeakBtn, &QPushButton::clicked, this, &TGasLogDlg::ClearPeakBtnClick);
    // This label shows a failed peak clear in red. Word wrap lets a long message use both lines of
    // its 32 pixel height.
    PeakMessageLabel = makeLabel(PeakGB, QRect(604, 16, 136, 32));
    PeakMessageLabel->setWordWrap(true);
    QPalette mp = PeakMessageLabel->palette();
    mp.setColor(QPalette::WindowText, Qt::red);
    PeakMessageLabel->setPalette(mp);

    LogWarningLabel = makeLabel(MainPanel, QRect(8, 392, 784, 22));
    LogWarningLabel->setObjectName(QStringLiteral("LogWarningLabel"));
    QPalette wp = LogWarningLabel->palette();
    wp.setColor(QPalette::WindowText, Qt::white);
    wp.setColor(QPalette::Window, QColor(0xC0, 0x00, 0x00));
    LogWarningLabel->setPalette(wp);
    LogWarningLabel->setAutoFillBackground(true);
    LogWarningLabel->setVisible(false);
    // It names the log file, whose name may hold the detector's serial number.
    LogWarningLabel->setTextFormat(Qt::PlainText);
}

// Prepare must run before the window is shown. It resets the run flags, applies the language
// texts, lays out the peak row and the product variant, and records the resulting geometry as the
// design for FitPanel.
void TGasLogDlg::Prepare(uint8_t nIRProd) {
    FCloseEnable = true;
    FLogStart = false;
    FBtnSel = 0;
    FIRProd = nIRProd;
    FSep = CsvSeparator();

    setWindowTitle(LangText(270));
    StartBtn->setText(LangText(44));
    StopBtn->setText(LangText(63));
    SensorViewGB->setTitle(LangText(261));
    const int rowTexts[3] = {6, 37, 38};
    for (int i = 0; i < 3; ++i) {
        // Nine spaces leave room for the checkbox in rows 1 and 2. Row 0 gets the same padding so
        // the three captions line up.
        SensorPanel[i]->setText(QString(9, QLatin1Char(' ')) + LangText(rowTexts[i]));
        SensorValueLabel[i]->setAccessibleName(LangText(rowTexts[i]));
    }
    SensorCheck2->setAccessibleName(LangText(rowTexts[1]));
    SensorCheck3->setAccessibleName(LangText(rowTexts[2]));
    SensorChart->setAccessibleName(LangText(rowTexts[0]));
    SensorHistoryGB->setTitle(LangText(262));
    for (int i = 0; i < 6; ++i)
        SensorHistoryCheck[i]->setText(LangText(263 + i));
    SensorAlarmGB->setTitle(LangText(11));
    for (int i = 0; i < 5; ++i)
        SensorAlarmCheck[i]->setText(LangText(39 + i));
    CalGB->setTitle(LangText(24));
    CalCalBtn->setText(LangText(24));
    CalZeroBtn->setText(LangText(20));
    CalLabel2->setText(LangText(20));
    CalSpanBtn->setText(LangText(19));
    CalLabel3->setText(LangText(19));
    CalAbortBtn->setText(LangText(4));
    CalLabel1->setText(LangText(232));
    PeakGB->setTitle(LangText(67));
    PeakCaptionLabel->setText(LangText(67));
    SelfTestTimerCaptionLabel->setText(LangText(69));
    SelfTestFailsCaptionLabel->setText(LangText(70));
    ClearPeakBtn->setText(LangText(68));
    // The peak row in this language: each caption and Clear Peak as wide as their texts need
    // (at least their designed widths), each value after its caption, the message last.
    const struct {
        QLabel* caption;
        int width;
        QLabel* value;
    } peakRow[] = {{PeakCaptionLabel, 40, PeakValueLabel},
                   {SelfTestTimerCaptionLabel, 108, SelfTestTimerLabel},
                   {SelfTestFailsCaptionLabel, 122, SelfTestFailsLabel}};
    // Worked through with captions no wider than their design widths: the caption at x 8 keeps
    // width 40, so its value goes to 8+40+4 = 52 and peakX becomes 52+70+6 = 128. The next caption
    // then gives 240 and 326, the last gives 452 and 494, and the message lands at 494+104+6 =
    // 604. These are exactly the positions CreateControls set.
    int peakX = PeakCaptionLabel->x();
    for (const auto& item : peakRow) {
        // The width is the larger of the design width and the text's advance plus 4. A longer
        // translation pushes every later widget of the row to the right.
        item.caption->setGeometry(
            peakX, item.caption->y(),
            std::max(item.width,
                     item.caption->fontMetrics().horizontalAdvance(item.caption->text()) + 4),
            item.caption->height());
        item.value->move(item.caption->x() + item.caption->width() + 4, item.value->y());
        peakX = item.value->x() + item.value->width() + 6;
    }
    ClearPeakBtn->setGeometry(peakX, ClearPeakBtn->y(),
                              std::max(104, ClearPeakBtn->sizeHint().width()),
                              ClearPeakBtn->height());
    PeakMessageLabel->move(ClearPeakBtn->x() + ClearPeakBtn->width() + 6, PeakMessageLabel->y());

    // A non-zero product variant takes the narrow layout. Values become 164 wide (152+164 = 316,
    // inside the 324 wide group), counts are hidden, and the alarm group shrinks to 100. Its boxes
    // become 100 - 2*8 = 84 wide, and the chart and calibration group move from x 372 to 8+324+4 =
    // 336.
    if (FIRProd != 0) {
        // The narrow layout: wider values, no counts, the right column moved in.
        for (QLabel* l : SensorValueLabel)
            l->resize(164, l->height());
        for (QLabel* l : SensorPeakLabel)
            l->hide();
        SensorAlarmGB->resize(100, SensorAlarmGB->height());
        // The alarm boxes within their narrower group.
        for (QCheckBox* c : SensorAlarmCheck)
            c->resize(SensorAlarmGB->width() - 2 * c->x(), c->height());
        SensorViewGB->resize(324, SensorViewGB->height());
        const int left = SensorViewGB->x() + SensorViewGB->width() + 4;
        CalGB->move(left, CalGB->y());
        SensorChart->move(left, SensorChart->y());
    }
    // The window width follows the calibration group's right edge: 372+420+8 = 800 in the normal
    // layout and 336+420+8 = 764 in the narrow one. In the normal layout that leaves the peak
    // group at its design width of 784 and the message at 784-604-8 = 172.
    const int width = CalGB->x() + CalGB->width() + 8;
    PeakGB->resize(width - 16, PeakGB->height());
    PeakMessageLabel->resize(PeakGB->width() - PeakMessageLabel->x() - 8,
                             PeakMessageLabel->height());
    LogWarningLabel->resize(width - 16, LogWarningLabel->height());
    // The panel height ends below the warning line: 392+22+8 = 422.
    MainPanel->setGeometry(0, 0, width, LogWarningLabel->y() + LogWarningLabel->height() + 8);
    // The designed size is the smallest; an enlarged window gives its room to the chart.
    FDesignSize = MainPanel->size();
    FDesignChart = SensorChart->geometry();
    FDesignCal = CalGB->geometry();
    FDesignWarning = LogWarningLabel->geometry();
    setMinimumSize(FDesignSize);
    resize(FDesignSize);
    // FitPanel is called directly because resize sends no resize event when the size is already
    // the one asked for.
    FitPanel();
}

// The base handler runs first, then the panel is refitted to the new size.
void TGasLogDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitPanel();
}

// The chart grows with the window, to the right and downwards; the calibration group and
// the log's line below it move down with it, the readings stay at the top left.
void TGasLogDlg::FitPanel() {
    // A default QSize is invalid, so resize events that come before Prepare records the design
    // leave everything where it is.
    if (!FDesignSize.isValid()) return;
    // Growth never goes below zero in either direction. For example, a 900x500 window against an
    // 800x422 design grows by 100x78: the chart becomes 520x246, the calibration group moves from
    // y 180 to 258, and the warning line moves to y 470 and widens to 884.
    const QSize grow = (size() - FDesignSize).expandedTo(QSize(0, 0));
    MainPanel->setGeometry(0, 0, FDesignSize.width() + grow.width(),
                           FDesignSize.height() + grow.height());
    SensorChart->setGeometry(FDesignChart.adjusted(0, 0, grow.width(), grow.height()));
    CalGB->move(FDesignCal.topLeft() + QPoint(0, grow.height()));
    LogWarningLabel->setGeometry(
        FDesignWarning.translated(0, grow.height()).adjusted(0, 0, grow.width(), 0));
}

// exec blocks in its own event loop until the dialog closes and returns its result code.
int TGasLogDlg::ShowDlg(uint8_t nIRProd) {
    Prepare(nIRProd);
    return exec();
}

// Ignoring the event keeps the window open while a run is starting or running.
void TGasLogDlg::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape and other rejections reach reject, not closeEvent, so they need the same check.
void TGasLogDlg::reject() {
    if (FormCloseQuery()) QDialog::reject();
}

// Only the double-click on CalLabel1 and left-button panning on the chart are consumed. All other
// events go on to the base filter.
bool TGasLogDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CalLabel1 && event->type() == QEvent::MouseButtonDblClick) {
        CalLabel1DblClick();
        return true;
    }
    // Vertical panning: dragging the chart moves the value axis; the axis then stays where
    // the user put it until the next run.
    const QEvent::Type type = event->type();
    const bool mouseEvent = type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
                            type == QEvent::MouseButtonRelease;
    if (watched == SensorChart->viewport() && mouseEvent) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // The press only records the start; nothing moves until a mouse move arrives.
            FPanY = mouse->position().y();
            FPanning = true;
            return true;
        }
        if (type == QEvent::MouseMove && FPanning) {
            const double dy = mouse->position().y() - FPanY;
            FPanY = mouse->position().y();
            // The chart scrolls by the pixel change since the last event, not since the press, so
            // the start point is updated on each move. FYPanned then stops ShowChart from
            // re-ranging the value axis.
            SensorChart->chart()->scroll(0, dy);
            FYPanned = true;
            return true;
        }
        if (type == QEvent::MouseButtonRelease && FPanning) {
            FPanning = false;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Cancel is left out. StartBtnClick and EndRun set it on its own, so the run's calButtons event
// can disable the other three while Cancel stays usable.
void TGasLogDlg::SetCalButtons(bool enabled) {
    for (QPushButton* b : {CalCalBtn, CalZeroBtn, CalSpanBtn})
        b->setEnabled(enabled);
}

// The span gas goes through FormatTenths, while zero and span are shown as plain numbers.
void TGasLogDlg::ShowCalValues(const RSGDGasCFG& gas) {
    CalGasLabel->setText(FormatTenths(gas.mSpanGas));
    CalSpanLabel->setText(QString::number(gas.mSpan));
    CalZeroLabel->setText(QString::number(gas.mZero));
}

// The guard stops a second start while a run exists or the button is disabled. The buttons are
// switched to the running state before any check, so Stop can be pressed while the message boxes
// below are open, and FCloseEnable blocks closing meanwhile.
void TGasLogDlg::StartBtnClick() {
    if (Running() || !StartBtn->isEnabled()) return;
    FLogStart = true;
    FCloseEnable = false;
    FLogCfg = RLogCfg{1, 100, 800};
    StopBtn->setEnabled(true);
    StartBtn->setEnabled(false);
    SetCalButtons(true);
    CalAbortBtn->setEnabled(true);
    CalGuage->SetMaxValue(200);
    CalGuage->SetProgress(0);
    CalLabel->clear();
    LogWarningLabel->hide();
    ClearPeakBtn->setEnabled(true);
    PeakMessageLabel->clear();
    for (QLabel* l : {PeakValueLabel, SelfTestTimerLabel, SelfTestFailsLabel})
        l->clear();

    // A non-zero status from GasStartCheck shows an error box, and EndRun puts the buttons back to
    // idle.
    const GasStartInfo info = GasStartCheck(FLink, Timings.connectTimeout);
    if (info.status != 0) {
        FDialogs.Message(LangText(489), LangText(487) + QLatin1Char('\r') + LangText(488),
                         IDialogs::Icon::Error);
        EndRun();
        return;
    }
    ShowCalValues(info.gas);

    QString folderError;
    // An empty file name means no log is written. A folder problem is only a warning, and the run
    // still starts.
    const QString file =
        ChooseGasLogFile(FDialogs, info.identity, QDateTime::currentDateTime(), &folderError);
    if (!folderError.isEmpty())
        FDialogs.Message(LangText(507), folderError, IDialogs::Icon::Warning);
    // Assigning a fresh log object keeps the previous run's file state and error from carrying
    // into this one.
    FLog = TGasLogFile();
    // A failed Create shows the warning line but does not stop the run. The log stays inactive and
    // the run is begun with no log.
    if (!file.isEmpty() && !FLog.Create(file, GasLogHeaderBytes(info.unit, FIRProd)))
        ShowLogFailure(FLog);
    // Modal message boxes run a nested event loop, so StopBtnClick may have cleared FLogStart
    // during them.
    if (!FLogStart) { // Stop was pressed while the boxes were open
        EndRun();
        return;
    }

    // Replacing FRun destroys the previous run. Callbacks and checkbox states are set before Begin
    // so the run's first reports reach the window, and the value axis state is reset so the axis
    // follows the values again.
    FRun = std::make_unique<GasRun>(FLink, Timings);
    ConnectRun();
    FRun->readBattery = SensorCheck2->isChecked();
    FRun->readTemperature = SensorCheck3->isChecked();
    FYValid = false;
    FYPanned = false;
    FYSetMin = FYSetMax = 0;
    FRun->Begin(FLog.Active() ? &FLog : nullptr, FIRProd);
    // The first Step runs from the event loop on the next timer pass rather than inside this click
    // handler.
    Wake();
}

// Each callback captures this. The run is owned by FRun, so the callbacks go away with the window.
void TGasLogDlg::ConnectRun() {
    GasRun::Events& e = FRun->events;
    // The second argument of the sample event is not used here.
    e.sample = [this](const SampleView& v, double) { ShowSample(v); };
    e.chart = [this](const ChartUpdate& u) { ShowChart(u); };
    // Each calibration message sets its own colour before its text, so a message never shows in
    // the previous message's colour.
    e.calMessage = [this](const QString& text, CalColour colour) {
        QPalette p = CalLabel->palette();
        p.setColor(QPalette::WindowText, calColour(colour));
        CalLabel->setPalette(p);
        CalLabel->setText(text);
    };
    e.calValues = [this](const RSGDGasCFG& gas) { ShowCalValues(gas); };
    e.calButtons = [this](bool enabled) { SetCalButtons(enabled); };
    // Without a label, only the progress changes and the previous label text stays.
    e.gauge = [this](int progress, const std::optional<QString>& label) {
        CalGuage->SetProgress(progress);
        if (label) CalProgLabel->setText(*label);
    };
    e.logFailure = [this](const TGasLogFile& log) { ShowLogFailure(log); };
    e.sensorInfo = [this](const RSGDSensorInform& info) { ShowSensorInfo(info); };
    // The detector's status code follows the message in parentheses.
    e.peakClearFailed = [this](uint8_t status) {
        PeakMessageLabel->setText(QStringLiteral("%1 (%2)").arg(LangText(71)).arg(status));
    };
    e.fatal = [this](uint8_t) {
        FDialogs.Message(LangText(457),
                         LangText(457) + QLatin1Char('\r') + LangText(464) + QLatin1Char('\r') +
                             LangText(490),
                         IDialogs::Icon::Error);
    };
}

// Stop works both during a run and while StartBtnClick is still waiting on its message boxes. In
// that case only FLogStart is cleared, and the check after the boxes ends the start.
void TGasLogDlg::StopBtnClick() {
    FLogStart = false;
    if (FRun) FRun->RequestStop();
    Wake();
}

// FBtnSel is recorded even with no run. Pump later replaces it with the run's pending button.
void TGasLogDlg::CalCalBtnClick(int nTag) {
    FBtnSel = static_cast<uint8_t>(nTag);
    if (FRun && FRun->Running()) FRun->RequestButton(FBtnSel);
    Wake();
}

// A click with no running run does nothing. Otherwise the previous failure message is cleared and
// the clear is requested for the run's next pass.
void TGasLogDlg::ClearPeakBtnClick() {
    if (!FRun || !FRun->Running()) return;
    PeakMessageLabel->clear();
    FRun->RequestPeakClear();
    Wake();
}

void TGasLogDlg::ShowSensorInfo(const RSGDSensorInform& info) {
    const SensorInfoView v = MakeSensorInfoView(info);
    PeakValueLabel->setText(v.peak);
    SelfTestTimerLabel->setText(v.selfTestTimer);
    SelfTestFailsLabel->setText(v.selfTestFails);
}

// start(0) restarts the single-shot timer and replaces any longer wait, so Pump runs at the next
// event loop pass. Without a running run nothing is armed.
void TGasLogDlg::Wake() {
    if (FRun && FRun->Running()) FTimer->start(0);
}

// The checkbox states are copied on every pass, so a toggle applies from the next reading on. Step
// returns the time the run wants its next pass, or nothing once the run has ended.
void TGasLogDlg::Pump() {
    if (!FRun) return;
    if (FRun->Running()) {
        FRun->readBattery = SensorCheck2->isChecked();
        FRun->readTemperature = SensorCheck3->isChecked();
    }
    const std::optional<GasRun::TimePoint> next = FRun->Step();
    if (!next) {
        EndRun();
        return;
    }
    FBtnSel = FRun->PendingButton();
    // Sleep in the event loop until the run is due; a click wakes it earlier.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - GasRun::Clock::now());
    // A wait already past becomes 0. The cap of one day, 86,400,000 ms, keeps the value within the
    // int that QTimer::start takes.
    FTimer->start(static_cast<int>(std::clamp<long long>(wait.count(), 0, 24LL * 3600 * 1000)));
}

// EndRun returns the controls to idle and lets the window close. FRun is kept, so Run() and Log()
// can still be read after the run ends.
void TGasLogDlg::EndRun() {
    FTimer->stop();
    FLogStart = false;
    FCloseEnable = true;
    StopBtn->setEnabled(false);
    StartBtn->setEnabled(true);
    SetCalButtons(false);
    CalAbortBtn->setEnabled(false);
    ClearPeakBtn->setEnabled(false);
    CalGuage->SetProgress(0);
    CalLabel->clear();
}

// The counts go to SensorPeakLabel, which the narrow layout hides.
void TGasLogDlg::ShowSample(const SampleView& v) {
    for (int i = 0; i < 3; ++i) {
        SensorValueLabel[i]->setText(v.value[i]);
        SensorPeakLabel[i]->setText(v.count[i]);
    }
    for (int i = 0; i < 6; ++i)
        SensorHistoryCheck[i]->setChecked(v.status[i]);
    for (int i = 0; i < 5; ++i)
        SensorAlarmCheck[i]->setChecked(v.alarm[i]);
}

void TGasLogDlg::ShowChart(const ChartUpdate& u) {
    SensorAxisX->setRange(u.axis.min, u.axis.max);
    // Whole seconds at the detector's timings; tenths when the axis is shorter.
    const double step = (u.axis.max - u.axis.min) / 10.0;
    SensorAxisX->setLabelFormat(step >= 1.0 ? QStringLiteral("%.0f") : QStringLiteral("%.1f"));
    if (u.kind == ChartUpdate::Add) {
        SensorSeries->append(u.point);
        const double y = u.point.y();
        // The first point after a reset sets both bounds; later points only widen them.
        FYMin = FYValid ? std::min(FYMin, y) : y;
        FYMax = FYValid ? std::max(FYMax, y) : y;
        FYValid = true;
    } else if (u.kind == ChartUpdate::Replot) {
        // One call for the whole series, not point by point.
        SensorSeries->replace(u.points);
        // An empty replot marks the values invalid, and the value axis keeps its last range.
        FYValid = !u.points.isEmpty();
        for (int i = 0; i < u.points.size(); ++i) {
            const double y = u.points[i].y();
            FYMin = i ? std::min(FYMin, y) : y;
            FYMax = i ? std::max(FYMax, y) : y;
        }
    }
    // The value axis follows the values shown, unless the user has panned it.
    if (FYValid && !FYPanned) {
        double lo = FYMin, hi = FYMax;
        // A flat trace is widened by 1 on each side. Values all at 5.0 give 4 to 6, and 2.0 to 2.5
        // gives 1.0 to 3.5.
        if (hi - lo < 1.0) {
            lo -= 1.0;
            hi += 1.0;
        }
        // The comparison is with the range last asked for, not with the axis's own range.
        // applyNiceNumbers changes the axis range, so comparing with it would set the axis again
        // on every sample.
        if (lo != FYSetMin || hi != FYSetMax) {
            FYSetMin = lo;
            FYSetMax = hi;
            SensorAxisY->setRange(lo, hi);
            SensorAxisY->applyNiceNumbers();
            // The label format is chosen from the rounded range: a span of 20 or more shows whole
            // numbers.
            const double span = SensorAxisY->max() - SensorAxisY->min();
            SensorAxisY->setLabelFormat(span >= 20 ? QStringLiteral("%.0f")
                                                   : QStringLiteral("%.1f"));
        }
    }
}

// The line shows the file name, the error, and the count of rows lost. The label is plain text,
// and the tooltip is escaped with convertFromPlainText, so a file name is never read as markup. It
// stays visible until the next Start hides it.
void TGasLogDlg::ShowLogFailure(const TGasLogFile& log) {
    LogWarningLabel->setText(QStringLiteral(" %1: %2 (%3). %4: %5")
                                 .arg(LangText(505), log.FileName(), log.Error(), LangText(506))
                                 .arg(log.RowsLost()));
    LogWarningLabel->setToolTip(Qt::convertFromPlainText(log.FileName()));
    LogWarningLabel->show();
}
