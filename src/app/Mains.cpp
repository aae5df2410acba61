// The main window: its controls and menus, start-up, first activation and close, the
// factory mode switch, the clock and date format, the language, the status line and the
// action bracket. The features beyond its own work are created here (CreateFeatures) and
// live in classes of their own.

#include "Mains.h"

#include "AlarmTestEntry.h"
#include "Application.h"
#include "BenchEntry.h"
#include "BumpEntry.h"
#include "ChangeMarks.h"
#include "ConnectionCheckEntry.h"
#include "ConnectionHelp.h"
#include "DataLogEntry.h"
#include "FleetEntry.h"
#include "GasLogs.h"
#include "Gauge.h"
#include "Label3DBorder.h"
#include "Language.h"
#include "Mnemonics.h"
#include "Platform.h"
#include "ProfileEntry.h"
#include "ResultMessages.h"
#include "RxSpinEdit.h"
#include "Settings.h"
#include "StUtils.h"
#include "StartTextEntry.h"
#include "TrafficMonitorEntry.h"
#include "UrlLabel.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>

namespace {

// Colours of the work area.
const QColor kBackground(0xF5, 0xF5, 0xF5);
// Background of every caption label that CaptionLabel makes, so captions stand apart from the
// white value labels.
const QColor kCaptionColor(0xDF, 0xE7, 0xF1);
// White background of the value labels and of the user ID's edit row.
const QColor kValueColor(0xFF, 0xFF, 0xFF);
// Fill of the user ID badge beside the serial number, and the bottom colour of the logo's
// gradient.
const QColor kBadgeColor(0x1F, 0x4E, 0xA0);

// Fixed height shared by caption and value labels, spin edits, the user ID edit, the display list
// and the firmware gauge, so rows line up across the two grids.
constexpr int kRowHeight = 24;      // identity and settings rows
// Applied afterwards to every 3D label in the factory panel, overriding the kRowHeight that
// CaptionLabel and ValueLabel gave them.
constexpr int kSmallRowHeight = 20; // check boxes and the factory panel's rows
constexpr int kButtonHeight = 26;
// Minimum width of column 0 in the identity and settings grids; the three stamp captions in the
// factory panel take 6 px less (194).
constexpr int kCaptionWidth = 200;

// Typed letters of the user ID are turned into upper case as they are typed.
class TUpperCaseValidator : public QValidator {
  public:
    using QValidator::QValidator;
    // Refuses nothing: it only turns the whole text to upper case in place. The six-character
    // limit comes from setMaxLength, and unwanted characters are dropped earlier, in eventFilter,
    // through UserIDEditKeyPress.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// The design text is only shown until ApplyLanguage puts two blanks and the language's text in its
// place. The caller sets the width.
TLabel3DBorder* CaptionLabel(const char* name, const QString& design) {
    auto* label = new TLabel3DBorder(design);
    label->setObjectName(QLatin1String(name));
    label->SetColor(kCaptionColor);
    label->setFixedHeight(kRowHeight);
    return label;
}

// The 6 px indent keeps the text off the 3D border. The factory counters pass Qt::AlignRight so
// their numbers line up.
TLabel3DBorder* ValueLabel(const char* name, Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new TLabel3DBorder;
    label->setObjectName(QLatin1String(name));
    label->SetColor(kValueColor);
    label->SetHorizontalAlignment(align);
    label->setFixedHeight(kRowHeight);
    label->setIndent(6);
    return label;
}

// Plain-text format makes the label show its text as typed, even where that text would otherwise
// be taken as rich text.
QLabel* PlainLabel(const char* name, const QString& design) {
    auto* label = new QLabel(design);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Only the height is fixed; the width follows the layout unless the caller fixes it, as it does
// for the firmware open button.
QPushButton* Button(const char* name, const QString& design) {
    auto* button = new QPushButton(design);
    button->setObjectName(QLatin1String(name));
    button->setFixedHeight(kButtonHeight);
    return button;
}

// Decimals, then range, then value. For example, the self-test interval Spin(..., 0, 8, 168, 20)
// takes whole hours from 8 to 168 and starts at 20. Every spin is 100 px wide.
TRxSpinEdit* Spin(const char* name, int decimals, double min, double max, double value) {
    auto* spin = new TRxSpinEdit;
    spin->setObjectName(QLatin1String(name));
    spin->SetDecimal(decimals);
    spin->setRange(min, max);
    spin->SetValue(value);
    spin->setFixedWidth(100);
    spin->setFixedHeight(kRowHeight);
    return spin;
}

// The maker's logo, drawn here so that the program needs no picture file.
QPixmap MakerLogo() {
    // 164 × 64 px, the same size that CreateCustomerPanel fixes for the label showing this
    // picture.
    QPixmap pixmap(164, 64);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Vertical gradient over the full 64 px height, from a lighter blue at the top to kBadgeColor
    // at the bottom.
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, QColor(0x2B, 0x6C, 0xD6));
    fill.setColorAt(1, kBadgeColor);
    QPainterPath badge;
    // Rounded badge from x 2 to 162 and y 6 to 58, leaving a 2 px white margin left and right.
    badge.addRoundedRect(QRectF(2, 6, 160, 52), 10, 10);
    p.fillPath(badge, fill);
    // A gas-drop mark on the left.
    QPainterPath drop;
    // Four curves from the tip at (30, 14) down to a round bottom at y 52, between x 16 and 44, so
    // the drop is centred on x 30.
    drop.moveTo(30, 14);
    drop.cubicTo(40, 28, 44, 34, 44, 40);
    drop.cubicTo(44, 48, 37, 52, 30, 52);
    drop.cubicTo(23, 52, 16, 48, 16, 40);
    drop.cubicTo(16, 34, 20, 28, 30, 14);
    p.fillPath(drop, QColor(0xFF, 0xC8, 0x2E));
    // The name is drawn in 26 px bold and the line below it in 11 px plain, both starting right of
    // the drop at x 52 to 54.
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(26);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(52, 6, 108, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("nolva"));
    f.setPixelSize(11);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRectF(54, 36, 106, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("gas detection"));
    return pixmap;
}

// Swallows the user's input (clicks, keys, wheel, touch) to one window and its controls,
// except what goes to the controls that work while an action runs (the firmware transfer's
// Cancel): an enabled one of those, or a part of one, takes its clicks and keys.
//
// Input comes twice: first to the window as the window system delivers it, then to the
// widget the window hands it on to. At the window a click counts for the widget under the
// pointer, a key for the widget that has the focus; a release goes where its press went.
class TInputDiscard : public QObject {
  public:
    // The live controls are held as QPointer, so a control destroyed while the filter exists reads
    // as null and no longer matches any widget.
    TInputDiscard(QWidget* window, std::vector<QWidget*> live)
        : FWindow(window), FLive(live.begin(), live.end()) {}

    // Installed on the whole application by BeginAction, so it sees every object's events.
    // Returning true swallows the event. Events that are not input, and input for other windows
    // such as dialogs opened during the action, pass untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            break;
        default:
            return false;
        }
        // Input for a widget of this window is swallowed unless Live finds the widget, or one of
        // its parents, among the live controls.
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            if (widget->window() != FWindow) return false;
            return !Live(widget, event);
        }
        // The window's native handle gets the event before any widget does. The decision is made
        // there by position or focus, and again later at the widget.
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            if (window != FWindow->windowHandle()) return false;
            return !LiveAtWindow(event);
        }
        // Objects that are neither widgets nor windows, and windows other than this one, are not
        // filtered.
        return false;
    }

  private:
    // Whether `widget`, or a control it is part of, works during the action.
    bool Live(QWidget* widget, QEvent* event) const {
        // Clicks and keys are the only input that can reach a live control. Wheel, touch, context
        // menu and shortcut events are swallowed even over the Cancel button.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            break;
        default:
            return false; // wheel, touch, context menus and shortcuts stay refused
        }
        // Walks from the widget up through its parents and stops below the window itself, so a
        // part inside a live control counts as that control. The first match decides: a disabled
        // or hidden live control is refused, and its clicks are swallowed.
        for (QWidget* w = widget; w && w != FWindow; w = w->parentWidget()) {
            for (const QPointer<QWidget>& live : FLive)
                if (live == w) return w->isEnabled() && w->isVisible();
        }
        return false;
    }

    // Not const, because a press records in FPressTaken whether it was let through.
    bool LiveAtWindow(QEvent* event) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The deepest child under the pointer, taken from the event's position in window
            // coordinates. With no child there, the press is swallowed.
            QWidget* under = FWindow->childAt(mouse->position().toPoint());
            FPressTaken = under && Live(under, event);
            return FPressTaken;
        }
        // A release follows its press. If the press reached a live control, the release passes
        // too, so that control sees a whole click. A release after a swallowed press, or with no
        // press before it, is swallowed, and the flag is cleared either way.
        case QEvent::MouseButtonRelease: {
            const bool taken = FPressTaken;
            FPressTaken = false;
            return taken;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride: {
            // Keys belong to the focus widget. With no focus widget, or focus on a control that is
            // not live, the key is swallowed.
            QWidget* focus = FWindow->focusWidget();
            return focus && Live(focus, event);
        }
        default:
            return false;
        }
    }

    // The top-level window being guarded; input for widgets of other windows is never filtered.
    QWidget* FWindow;
    std::vector<QPointer<QWidget>> FLive;
    // Whether the last press or double-click at window level was let through. It is read and
    // cleared by the next release.
    bool FPressTaken = false;
};

} // namespace

// =========================================================================================
// Creation

TMainForm::TMainForm(IDialogs& dialogs, QWidget* parent) : QMainWindow(parent), FDialogs(dialogs) {
    // CreateComponents must come first, because FormCreate reads and changes the panels, spin
    // edits and menu items it builds.
    CreateComponents();
    FormCreate();
}

// Only connections whose receiver is this window are cut, together with this window's event
// filters. The children themselves are deleted afterwards by the QMainWindow and QObject
// destructors.
TMainForm::~TMainForm() {
    // The child widgets are destroyed after this part of the window: a spin edit that
    // loses its focus on the way must no longer reach the window's handlers.
    for (QObject* child : findChildren<QObject*>()) {
        QObject::disconnect(child, nullptr, this, nullptr);
        child->removeEventFilter(this);
    }
}

void TMainForm::CreateComponents() {
    setObjectName(QStringLiteral("MainForm"));
    // No maximise button; together with the fixed size from FitHeight, the user cannot resize the
    // window.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    // Base font of 13 px Arial. ApplyWindowFont later replaces the family and, when a size is
    // given, the point size.
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    setFont(f);

    // The client widget holds the three stacked panels, with no margins or spacing between them.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("MainClient"));
    client->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The rows meet: the window is exactly as high as they are (FitHeight).
    column->addWidget(CreateUserOptPanel(), 0, Qt::AlignTop);
    column->addWidget(CreateCustomerPanel());
    column->addWidget(CreateStatusPanel());
    setCentralWidget(client);

    // The menu is built after the panels: FitHeight adds the menu bar's height to the panels'
    // fixed heights.
    CreateMenu();

    // Ticks once a second. It is started only in FormActivate and stopped only when closeEvent
    // accepts the close.
    TimeTimer = new QTimer(this);
    TimeTimer->setObjectName(QStringLiteral("TimeTimer"));
    TimeTimer->setInterval(1000);
    connect(TimeTimer, &QTimer::timeout, this, &TMainForm::TimeTimerTimer);

    // Double-clicks on the customer text or the firmware description switch factory mode, a
    // double-click on the clock changes the date format, and a release on the logo opens the
    // maker's web address (all in eventFilter).
    for (QObject* o :
         {static_cast<QObject*>(CustomerLabel), static_cast<QObject*>(UserOptFMDescLabel),
          static_cast<QObject*>(StatusTimeLabel), static_cast<QObject*>(CustomerImage)})
        o->installEventFilter(this);
}

// Builds, top to bottom, the identity grid, the settings grid, the device buttons, the firmware
// frame and the hidden factory panel. The panel's height is fixed here to the user view and
// switched by ApplyFactoryView.
QWidget* TMainForm::CreateUserOptPanel() {
    UserOptPanel = new QWidget;
    UserOptPanel->setObjectName(QStringLiteral("UserOptPanel"));
    UserOptPanel->setFixedWidth(kMainWidth);
    UserOptPanel->setFixedHeight(kUserPanelUser);
    auto* panel = new QVBoxLayout(UserOptPanel);
    // Every row has a fixed height, so the work area looks the same whatever the font.
    panel->setContentsMargins(8, 6, 8, 4);
    panel->setSpacing(6);

    // Identity rows.
    auto* identity = new QGridLayout;
    identity->setHorizontalSpacing(3);
    identity->setVerticalSpacing(2);
    identity->setColumnMinimumWidth(0, kCaptionWidth);
    identity->setColumnStretch(1, 1);
    UserOptLabel3 = CaptionLabel("UserOptLabel3", QStringLiteral("  Serial Number"));
    UserOptLabel2 = CaptionLabel("UserOptLabel2", QStringLiteral("  Version"));
    UserOptLabel4 = CaptionLabel("UserOptLabel4", QStringLiteral("  Life Remaining"));
    UserOptLabel5 = CaptionLabel("UserOptLabel5", QStringLiteral("  Sensor Type"));
    UserOptSerialLabel = ValueLabel("UserOptSerialLabel");
    // The ID badge is centred, bold white on kBadgeColor, 112 px wide, and sits right of the
    // serial number in row 0.
    UserOptIDLabel = ValueLabel("UserOptIDLabel", Qt::AlignHCenter);
    UserOptIDLabel->SetColor(kBadgeColor);
    UserOptIDLabel->SetFontColor(Qt::white);
    UserOptIDLabel->setFixedWidth(112);
    QFont bold = UserOptIDLabel->font();
    bold.setBold(true);
    UserOptIDLabel->setFont(bold);
    UserOptVersionLabel = ValueLabel("UserOptVersionLabel");
    UserOptLifeLabel = ValueLabel("UserOptLifeLabel");
    UserOptGasTypeLabel = ValueLabel("UserOptGasTypeLabel");
    auto* serialRow = new QHBoxLayout;
    serialRow->setSpacing(3);
    serialRow->addWidget(UserOptSerialLabel, 1);
    serialRow->addWidget(UserOptIDLabel);
    // Fixing the captions' width makes column 0 exactly kCaptionWidth wide, matching the settings
    // grid below.
    for (auto* c : {UserOptLabel3, UserOptLabel2, UserOptLabel4, UserOptLabel5})
        c->setFixedWidth(kCaptionWidth);
    identity->addWidget(UserOptLabel3, 0, 0);
    identity->addLayout(serialRow, 0, 1);
    identity->addWidget(UserOptLabel2, 1, 0);
    identity->addWidget(UserOptVersionLabel, 1, 1);
    identity->addWidget(UserOptLabel4, 2, 0);
    identity->addWidget(UserOptLifeLabel, 2, 1);
    identity->addWidget(UserOptLabel5, 3, 0);
    identity->addWidget(UserOptGasTypeLabel, 3, 1);
    panel->addLayout(identity);

    // Settings rows.
    auto* settings = new QGridLayout;
    settings->setHorizontalSpacing(6);
    settings->setVerticalSpacing(2);
    settings->setColumnMinimumWidth(0, kCaptionWidth);
    settings->setColumnStretch(2, 1);
    UserOptLabel6 = CaptionLabel("UserOptLabel6", QStringLiteral("  High Alarm"));
    UserOptLabel7 = CaptionLabel("UserOptLabel7", QStringLiteral("  Low Alarm"));
    UserOptLabel8 = CaptionLabel("UserOptLabel8", QStringLiteral("  Calibration Interval"));
    UserOptLabel9 = CaptionLabel("UserOptLabel9", QStringLiteral("  Bump Interval"));
    UserOptLabel10 = CaptionLabel("UserOptLabel10", QStringLiteral("  Self Test Interval"));
    UserOptLabel11 = CaptionLabel("UserOptLabel11", QStringLiteral("  User ID"));
    UserOptLabel12 = CaptionLabel("UserOptLabel12", QStringLiteral("  Display"));
    // The alarms take one decimal, 0 to 100, until ShowConfig sets the sensor's own range.
    UserOptHighAlarmSpin = Spin("UserOptHighAlarmSpin", 1, 0, 100, 0);
    UserOptLowAlarmSpin = Spin("UserOptLowAlarmSpin", 1, 0, 100, 0);
    // Calibration and bump intervals are whole days from 0 to 365.
    UserOptCalIntervalSpin = Spin("UserOptCalIntervalSpin", 0, 0, 365, 0);
    UserOptBumpIntervalSpin = Spin("UserOptBumpIntervalSpin", 0, 0, 365, 0);
    UserOptTestIntervalSpin = Spin("UserOptTestIntervalSpin", 0, 8, 168, 20);
    UserOptLifeLabel1 = PlainLabel("UserOptLifeLabel1", QStringLiteral("Days"));
    UserOptLifeLabel2 = PlainLabel("UserOptLifeLabel2", QStringLiteral("Days"));
    UserOptLifeLabel3 = PlainLabel("UserOptLifeLabel3", QStringLiteral("hours"));
    // At most six characters, turned to upper case by TUpperCaseValidator. Other characters are
    // filtered in eventFilter.
    UserOptIDEdit = new QLineEdit;
    UserOptIDEdit->setObjectName(QStringLiteral("UserOptIDEdit"));
    UserOptIDEdit->setMaxLength(6);
    UserOptIDEdit->setValidator(new TUpperCaseValidator(UserOptIDEdit));
    UserOptIDEdit->setFixedWidth(100);
    UserOptIDEdit->setFixedHeight(kRowHeight);
    UserOptDispCombo = new QComboBox;
    UserOptDispCombo->setObjectName(QStringLiteral("UserOptDispCombo"));
    // The entries' order is their index: ShowSettings selects v.dispEntry by position, and
    // ApplyLanguage refills them in the same order.
    UserOptDispCombo->addItems({QStringLiteral("Sensor/Life Remaining"),
                                QStringLiteral("Sensor Reading"),
                                QStringLiteral("Life Remaining")});
    UserOptDispCombo->setFixedHeight(kRowHeight);
    UserOptDispCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    UserOptDispCombo->setMinimumWidth(200);
    UserOptHideBumpLEDCheck = new QCheckBox(QStringLiteral("Hide bump due LED flashing"));
    UserOptHideBumpLEDCheck->setObjectName(QStringLiteral("UserOptHideBumpLEDCheck"));
    UserOptManulSelfTestCheck = new QCheckBox(QStringLiteral("Enable manual self-test"));
    UserOptManulSelfTestCheck->setObjectName(QStringLiteral("UserOptManulSelfTestCheck"));
    UserOptHideBumpLEDCheck->setFixedHeight(kSmallRowHeight);
    UserOptManulSelfTestCheck->setFixedHeight(kSmallRowHeight);

    // row is captured by reference and advances with each call. A control without a unit spans
    // columns 1 and 2, aligned left so it keeps its own width. For example, the third call puts
    // the calibration caption, its spin and "Days" in row 2.
    int row = 0;
    auto addRow = [&](TLabel3DBorder* caption, QWidget* control, QWidget* unit) {
        caption->setFixedWidth(kCaptionWidth);
        settings->addWidget(caption, row, 0);
        if (unit != nullptr) {
            settings->addWidget(control, row, 1);
            settings->addWidget(unit, row, 2);
        } else {
            settings->addWidget(control, row, 1, 1, 2, Qt::AlignLeft);
        }
        ++row;
    };
    addRow(UserOptLabel6, UserOptHighAlarmSpin, nullptr);
    addRow(UserOptLabel7, UserOptLowAlarmSpin, nullptr);
    addRow(UserOptLabel8, UserOptCalIntervalSpin, UserOptLifeLabel1);
    addRow(UserOptLabel9, UserOptBumpIntervalSpin, UserOptLifeLabel2);
    addRow(UserOptLabel10, UserOptTestIntervalSpin, UserOptLifeLabel3);
    addRow(UserOptLabel11, UserOptIDEdit, nullptr);
    addRow(UserOptLabel12, UserOptDispCombo, nullptr);
    // The seven addRow calls filled rows 0 to 6, so the two check boxes take rows 7 and 8, with no
    // caption and spanning both control columns.
    settings->addWidget(UserOptHideBumpLEDCheck, row++, 1, 1, 2);
    settings->addWidget(UserOptManulSelfTestCheck, row++, 1, 1, 2);
    panel->addLayout(settings);

    // Device buttons.
    auto* buttons = new QGridLayout;
    buttons->setHorizontalSpacing(6);
    buttons->setVerticalSpacing(4);
    UserOptReadDeviceBtn = Button("UserOptReadDeviceBtn", QStringLiteral("Read Device"));
    UserOptWriteDeviceBtn = Button("UserOptWriteDeviceBtn", QStringLiteral("Write Device"));
    UserOptLogSaveBtn = Button("UserOptLogSaveBtn", QStringLiteral("Save Event Log"));
    UserOptCalBtn = Button("UserOptCalBtn", QStringLiteral("Sensor Calibration"));
    buttons->addWidget(UserOptReadDeviceBtn, 0, 0);
    buttons->addWidget(UserOptWriteDeviceBtn, 0, 1);
    buttons->addWidget(UserOptLogSaveBtn, 1, 0);
    buttons->addWidget(UserOptCalBtn, 1, 1);
    panel->addLayout(buttons);

    // Firmware panel.
    UserOptFMPanel = new QFrame;
    UserOptFMPanel->setObjectName(QStringLiteral("UserOptFMPanel"));
    UserOptFMPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* fm = new QGridLayout(UserOptFMPanel);
    fm->setContentsMargins(6, 3, 6, 4);
    fm->setHorizontalSpacing(6);
    fm->setVerticalSpacing(3);
    UserOptFMDescLabel =
        PlainLabel("UserOptFMDescLabel", QStringLiteral("Firmware Upgrade ... Select File"));
    QFont descFont = UserOptFMDescLabel->font();
    descFont.setBold(true);
    UserOptFMDescLabel->setFont(descFont);
    UserOptFMDescLabel->setFixedHeight(18);
    UserOptFMFileLabel = ValueLabel("UserOptFMFileLabel");
    UserOptFMFileLabel->setMinimumWidth(10);
    UserOptFMOpenBtn = Button("UserOptFMOpenBtn", QStringLiteral("..."));
    UserOptFMOpenBtn->setFixedWidth(44);
    UserOptFMGuage = new TGauge;
    UserOptFMGuage->setObjectName(QStringLiteral("UserOptFMGuage"));
    UserOptFMGuage->setFixedHeight(kRowHeight);
    UserOptFMUpgradeBtn = Button("UserOptFMUpgradeBtn", QStringLiteral("F/W Upgrade"));
    UserOptFMCancelBtn = Button("UserOptFMCancelBtn", QStringLiteral("Cancel"));
    UserOptFMUpgradeBtn->setMinimumWidth(120);
    UserOptFMCancelBtn->setMinimumWidth(90);
    // Both start disabled. Cancel is the only control LiveControls names, so it alone can take
    // clicks while an action runs.
    UserOptFMUpgradeBtn->setEnabled(false);
    UserOptFMCancelBtn->setEnabled(false);
    fm->addWidget(UserOptFMDescLabel, 0, 0, 1, 3);
    fm->addWidget(UserOptFMFileLabel, 1, 0, 1, 2);
    fm->addWidget(UserOptFMOpenBtn, 1, 2);
    fm->addWidget(UserOptFMGuage, 2, 0);
    auto* fmButtons = new QHBoxLayout;
    fmButtons->setSpacing(6);
    fmButtons->addWidget(UserOptFMUpgradeBtn);
    fmButtons->addWidget(UserOptFMCancelBtn);
    fm->addLayout(fmButtons, 2, 1, 1, 2);
    fm->setColumnStretch(0, 1);
    panel->addWidget(UserOptFMPanel);

    // The factory panel comes last and is hidden. The stretch below takes any height the fixed
    // rows leave over.
    panel->addWidget(CreateFactoryPanel());
    panel->addStretch(1);
    return UserOptPanel;
}

// A counter table with buttons beside it, then three stamp rows. The panel starts hidden, and only
// ApplyFactoryView shows it.
QFrame* TMainForm::CreateFactoryPanel() {
    FactoryOptUnitPanel = new QFrame;
    FactoryOptUnitPanel->setObjectName(QStringLiteral("FactoryOptUnitPanel"));
    FactoryOptUnitPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* grid = new QGridLayout(FactoryOptUnitPanel);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(2);

    // The table's header and row captions are centred, unlike the indented captions elsewhere.
    FactoryOptUnitLabel2 = CaptionLabel("FactoryOptUnitLabel2", QStringLiteral("Alarm"));
    FactoryOptUnitLabel2_1 = CaptionLabel("FactoryOptUnitLabel2_1", QStringLiteral("Current"));
    FactoryOptUnitLabel2_2 = CaptionLabel("FactoryOptUnitLabel2_2", QStringLiteral("Total"));
    FactoryOptUnitLabel2_3 = CaptionLabel("FactoryOptUnitLabel2_3", QStringLiteral("Time (sec)"));
    FactoryOptUnitLabel2_4 = CaptionLabel("FactoryOptUnitLabel2_4", QStringLiteral("Count"));
    for (auto* c : {FactoryOptUnitLabel2, FactoryOptUnitLabel2_1, FactoryOptUnitLabel2_2,
                    FactoryOptUnitLabel2_3, FactoryOptUnitLabel2_4})
        c->SetHorizontalAlignment(Qt::AlignHCenter);
    FactoryOptUnitLabel1_1 =
        CaptionLabel("FactoryOptUnitLabel1_1", QStringLiteral("  Last Test Time (sec)"));
    FactoryOptUnitLabel1_2 =
        CaptionLabel("FactoryOptUnitLabel1_2", QStringLiteral("  Last Calibration (sec)"));
    FactoryOptUnitLabel1_3 =
        CaptionLabel("FactoryOptUnitLabel1_3", QStringLiteral("  Last Bump Timer (sec)"));
    FactoryOptUnitAlarmTimeLabel = ValueLabel("FactoryOptUnitAlarmTimeLabel", Qt::AlignRight);
    FactoryOptUnitTotalAlarmTimeLabel =
        ValueLabel("FactoryOptUnitTotalAlarmTimeLabel", Qt::AlignRight);
    FactoryOptUnitAlarmCountLabel = ValueLabel("FactoryOptUnitAlarmCountLabel", Qt::AlignRight);
    FactoryOptUnitTotalAlarmCountLabel =
        ValueLabel("FactoryOptUnitTotalAlarmCountLabel", Qt::AlignRight);
    FactoryOptUnitTestTimeLabel = ValueLabel("FactoryOptUnitTestTimeLabel");
    FatoryOptGasLastCalLabel = ValueLabel("FatoryOptGasLastCalLabel");
    FatoryOptGasLastBumpTimerLabel = ValueLabel("FatoryOptGasLastBumpTimerLabel");
    FactoryOptLogResetBtn = Button("FactoryOptLogResetBtn", QStringLiteral("Log Reset"));
    FactoryOptTurnOffBtn = Button("FactoryOptTurnOffBtn", QStringLiteral("Power Down"));

    // Counter table: rows current and total, columns time and count; the buttons beside.
    grid->addWidget(FactoryOptUnitLabel2, 0, 0);
    grid->addWidget(FactoryOptUnitLabel2_3, 0, 1);
    grid->addWidget(FactoryOptUnitLabel2_4, 0, 2);
    grid->addWidget(FactoryOptUnitLabel2_1, 1, 0);
    grid->addWidget(FactoryOptUnitAlarmTimeLabel, 1, 1);
    grid->addWidget(FactoryOptUnitAlarmCountLabel, 1, 2);
    grid->addWidget(FactoryOptUnitLabel2_2, 2, 0);
    grid->addWidget(FactoryOptUnitTotalAlarmTimeLabel, 2, 1);
    grid->addWidget(FactoryOptUnitTotalAlarmCountLabel, 2, 2);
    // Log Reset spans rows 0 and 1 of column 3, and Power Down spans rows 2 and 3, beside the
    // total row and the first stamp row.
    grid->addWidget(FactoryOptLogResetBtn, 0, 3, 2, 1);
    grid->addWidget(FactoryOptTurnOffBtn, 2, 3, 2, 1);
    // Last test, calibration and bump stamps.
    grid->addWidget(FactoryOptUnitLabel1_1, 3, 0);
    grid->addWidget(FactoryOptUnitTestTimeLabel, 3, 1, 1, 2);
    grid->addWidget(FactoryOptUnitLabel1_2, 4, 0);
    grid->addWidget(FatoryOptGasLastCalLabel, 4, 1, 1, 2);
    grid->addWidget(FactoryOptUnitLabel1_3, 5, 0);
    grid->addWidget(FatoryOptGasLastBumpTimerLabel, 5, 1, 1, 2);
    // This runs after every label in the panel exists, so all of them, captions and values, get
    // the smaller row height.
    for (TLabel3DBorder* label : FactoryOptUnitPanel->findChildren<TLabel3DBorder*>())
        label->setFixedHeight(kSmallRowHeight);
    // 194 px: 6 px less than kCaptionWidth, making up for the frame's 6 px left margin.
    FactoryOptUnitLabel1_1->setFixedWidth(kCaptionWidth - 6);
    FactoryOptUnitLabel1_2->setFixedWidth(kCaptionWidth - 6);
    FactoryOptUnitLabel1_3->setFixedWidth(kCaptionWidth - 6);
    // Spare width is shared 3 : 2 : 2 between the time column, the count column and the buttons.
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 2);
    grid->setColumnStretch(3, 2);
    FactoryOptUnitPanel->hide();
    return FactoryOptUnitPanel;
}

// A white, raised strip of fixed height, with the logo on the left and the text column taking the
// rest of the width.
QFrame* TMainForm::CreateCustomerPanel() {
    CustomerPanel = new QFrame;
    CustomerPanel->setObjectName(QStringLiteral("CustomerPanel"));
    CustomerPanel->setFixedHeight(kCustomerPanelHeight);
    CustomerPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    QPalette pal = CustomerPanel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    CustomerPanel->setPalette(pal);
    CustomerPanel->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(CustomerPanel);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(18);

    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("CustomerImage"));
    // The logo is drawn in code by MakerLogo at the label's own fixed size.
    image->setPixmap(MakerLogo());
    image->setFixedSize(164, 64);
    // The pointing cursor shows that the picture is clickable; eventFilter opens the web address
    // when the left button is released over it.
    image->setCursor(Qt::PointingHandCursor);
    CustomerImage = image;

    // Double-clicking this text with Ctrl and Shift held switches factory mode, as
    // CustomerLabelDblClick requires.
    CustomerLabel =
        PlainLabel("CustomerLabel",
                   QStringLiteral("nolva Co., Ltd.\nService for nolva SG gas detectors\nMail:"));
    QFont own(QStringLiteral("Arial"));
    own.setPixelSize(12);
    CustomerLabel->setFont(own);
    CustomerUrlLabel = new TUrlLabel;
    CustomerUrlLabel->setObjectName(QStringLiteral("CustomerUrlLabel"));
    // The shown text and the mailto link both come from kMakerMailAddress.
    CustomerUrlLabel->setText(QString::fromLatin1(kMakerMailAddress));
    CustomerUrlLabel->SetUrl(
        QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kMakerMailAddress)));
    // Same 12 px Arial as the text above, but bold and underlined to read as a link.
    QFont urlFont = own;
    urlFont.setBold(true);
    urlFont.setUnderline(true);
    CustomerUrlLabel->setFont(urlFont);
    QPalette urlPal = CustomerUrlLabel->palette();
    urlPal.setColor(QPalette::WindowText, QColor(0x1A, 0x4D, 0xB3));
    CustomerUrlLabel->setPalette(urlPal);

    // Stretches above and below centre the text block vertically next to the logo.
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addStretch(1);
    text->addWidget(CustomerLabel);
    text->addWidget(CustomerUrlLabel);
    text->addStretch(1);
    row->addWidget(image, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    return CustomerPanel;
}

// The status line takes all width left over after the 140 px clock. SetStatusLine and
// TimeTimerTimer fill them.
QFrame* TMainForm::CreateStatusPanel() {
    StatusPanel = new QFrame;
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setFixedHeight(kStatusPanelHeight);
    auto* row = new QHBoxLayout(StatusPanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    StatusLabel = new TLabel3DBorder;
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->SetHorizontalAlignment(Qt::AlignHCenter);
    StatusTimeLabel = new TLabel3DBorder;
    StatusTimeLabel->setObjectName(QStringLiteral("StatusTimeLabel"));
    StatusTimeLabel->SetHorizontalAlignment(Qt::AlignHCenter);
    StatusTimeLabel->setFixedWidth(140);
    row->addWidget(StatusLabel, 1);
    row->addWidget(StatusTimeLabel);
    return StatusPanel;
}

void TMainForm::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));

    // Exit sits directly on the menu bar as an action, not inside a menu. ActionMenuItems does not
    // include it, so it stays enabled during actions, and closeEvent refuses the close then.
    MainMenuExitMenu = new QAction(QStringLiteral("Exit"), this);
    MainMenuExitMenu->setObjectName(QStringLiteral("MainMenuExitMenu"));
    connect(MainMenuExitMenu, &QAction::triggered, this, &TMainForm::MainMenuExitMenuClick);
    bar->addAction(MainMenuExitMenu);

    MainMenuLangMenu = new QMenu(QStringLiteral("Language"), this);
    MainMenuLangMenu->setObjectName(QStringLiteral("MainMenuLangMenu"));
    MainMenuLangGroup = new QActionGroup(this);
    MainMenuLangGroup->setObjectName(QStringLiteral("MainMenuLangGroup"));
    MainMenuLangGroup->setExclusive(true);
    // Ten language items are always created. LoadSettings hides those beyond LangList's size, and
    // the exclusive group keeps at most one checked.
    for (int i = 0; i < 10; ++i) {
        auto* item = new QAction(QStringLiteral("Language %1").arg(i + 1), this);
        item->setObjectName(QStringLiteral("MainMenuLangMenu%1").arg(i));
        item->setCheckable(true);
        item->setData(i); // the item's tag: its position in the language list
        MainMenuLangGroup->addAction(item);
        MainMenuLangMenu->addAction(item);
        // Each item passes its own index i, captured by value. The handler runs inside Guarded.
        connect(item, &QAction::triggered, this,
                [this, i] { Guarded([&] { MainMenuLangMenu0Click(i); }); });
        MainMenuLangMenuItems[i] = item;
    }
    MainMenuLangMenu->addSeparator();
    MainMenuLangFontMenu = new QAction(QStringLiteral("Font"), this);
    MainMenuLangFontMenu->setObjectName(QStringLiteral("MainMenuLangFontMenu"));
    connect(MainMenuLangFontMenu, &QAction::triggered, this,
            [this] { Guarded([this] { MainMenuLangFontMenuClick(); }); });
    MainMenuLangMenu->addAction(MainMenuLangFontMenu);
    bar->addMenu(MainMenuLangMenu);

    MainMenuFuncMenu = new QMenu(QStringLiteral("Function"), this);
    MainMenuFuncMenu->setObjectName(QStringLiteral("MainMenuFuncMenu"));
    MainMenuFuncGasReadingMenu = new QAction(QStringLiteral("Gas Reading"), this);
    MainMenuFuncGasReadingMenu->setObjectName(QStringLiteral("MainMenuFuncGasReadingMenu"));
    connect(MainMenuFuncGasReadingMenu, &QAction::triggered, this,
            [this] { Guarded([this] { MainMenuFuncGasReadingMenuClick(); }); });
    // No handler is connected to this item here; ApplyLanguage sets its text and ActionMenuItems
    // disables it during actions.
    MainMenuFuncChangeSpangasMenu = new QAction(QStringLiteral("Change Span Gas"), this);
    MainMenuFuncChangeSpangasMenu->setObjectName(QStringLiteral("MainMenuFuncChangeSpangasMenu"));
    MainMenuFuncMenu->addAction(MainMenuFuncGasReadingMenu);
    MainMenuFuncMenu->addAction(MainMenuFuncChangeSpangasMenu);
    bar->addMenu(MainMenuFuncMenu);
    // The Function menu is hidden until ApplyFactoryView sees a factory mode.
    MainMenuFuncMenu->menuAction()->setVisible(false);

    MainMenuEtcMenu = new QMenu(QStringLiteral("Etc"), this);
    MainMenuEtcMenu->setObjectName(QStringLiteral("MainMenuEtcMenu"));
    // Port Reset sets LastComPort back to 0 and does nothing else here.
    MainMenuEtcPortResetMenu = new QAction(QStringLiteral("Port Reset"), this);
    MainMenuEtcPortResetMenu->setObjectName(QStringLiteral("MainMenuEtcPortResetMenu"));
    connect(MainMenuEtcPortResetMenu, &QAction::triggered, this,
            &TMainForm::MainMenuEtcPortResetMenuClick);
    MainMenuEtcMenu->addAction(MainMenuEtcPortResetMenu);
    // The features add their items after it (CreateFeatures).
    bar->addMenu(MainMenuEtcMenu);
}

// Runs last in FormCreate, after the menus, settings and workflows exist, because each feature
// gets the whole window.
void TMainForm::CreateFeatures() {
    FConnectionCheck = std::make_unique<TConnectionCheckEntry>(*this);
    // The separator goes in after the connection check is created and before the other features,
    // so what their constructors add to the Etc menu falls on either side of it.
    MainMenuEtcMenu->addSeparator();
    FTraffic = std::make_unique<TTrafficMonitorEntry>(*this);
    FDataLog = std::make_unique<TDataLogEntry>(*this);
    FProfiles = std::make_unique<TProfileEntry>(*this);
    FBench = std::make_unique<TBenchEntry>(*this);
    FBump = std::make_unique<TBumpEntry>(*this);
    FFleet = std::make_unique<TFleetEntry>(*this);
    // The alarm test is the only feature handed the Function menu, which is visible only in
    // factory mode.
    FAlarmTest = std::make_unique<TAlarmTestEntry>(*this, MainMenuFuncMenu);
    FStartText = std::make_unique<TStartTextEntry>(*this);
    // Gives TChangeMarks the settings controls and their captions, keyed by field name. The two
    // check boxes are their own captions.
    SettingsEdits edits;
    edits.highAlarm = UserOptHighAlarmSpin;
    edits.lowAlarm = UserOptLowAlarmSpin;
    edits.calDays = UserOptCalIntervalSpin;
    edits.bumpDays = UserOptBumpIntervalSpin;
    edits.testHours = UserOptTestIntervalSpin;
    edits.userId = UserOptIDEdit;
    edits.display = UserOptDispCombo;
    edits.hideBumpLed = UserOptHideBumpLEDCheck;
    edits.manualSelfTest = UserOptManulSelfTestCheck;
    edits.captions = {{QStringLiteral("highAlarm"), UserOptLabel6},
                      {QStringLiteral("lowAlarm"), UserOptLabel7},
                      {QStringLiteral("calDays"), UserOptLabel8},
                      {QStringLiteral("bumpDays"), UserOptLabel9},
                      {QStringLiteral("testHours"), UserOptLabel10},
                      {QStringLiteral("userId"), UserOptLabel11},
                      {QStringLiteral("display"), UserOptLabel12},
                      {QStringLiteral("hideBumpLed"), UserOptHideBumpLEDCheck},
                      {QStringLiteral("manualSelfTest"), UserOptManulSelfTestCheck}};
    FMarks = std::make_unique<TChangeMarks>(*this, std::move(edits));
    // ApplyLanguage ran in FormCreate before any feature existed and skipped them, so their texts
    // are set here.
    ApplyFeatureLanguage();
    // Runs again because the features have added menu items since ApplyLanguage's last pass.
    AssignMnemonics(menuBar()); // the features' items too
}

// Called from ApplyLanguage and CreateFeatures. FMarks is not called here.
void TMainForm::ApplyFeatureLanguage() {
    if (!FFleet) return; // not created yet: CreateFeatures applies the texts
    FConnectionCheck->ApplyLanguage();
    FTraffic->ApplyLanguage();
    FProfiles->ApplyLanguage();
    FDataLog->ApplyLanguage();
    FFleet->ApplyLanguage();
    FBench->ApplyLanguage();
    FBump->ApplyLanguage();
    FAlarmTest->ApplyLanguage();
    FStartText->ApplyLanguage();
}

// Hands a found configuration to each registered listener, in the order they were added. With no
// listeners nothing happens.
void TMainForm::DetectorConfigFound(const RSGDCFG& cfg, DetectorConfigSource source) {
    for (const auto& listener : FDetectorConfigListeners)
        listener(cfg, source);
}

void TMainForm::FormCreate() {
    // FFirst stays true until FormActivate has run once; both showEvent and changeEvent rely on
    // it.
    FFirst = true;
    // A default configuration, so the first ShowConfig has values before any device is read.
    DefaultSGDCFG(FSGDCFG);
    FUpgrade = false;
    FUpgradeFile.clear();
    setWindowTitle(QString::fromUtf8(kMainCaption));
    UserOptPanel->move(0, 0);
    InitFolders();
    // Each start begins in the user view. Only the access code is stored (CustomerLabelDblClick),
    // not the mode.
    FactoryMode = 0;
    SetUserLocale(UserLocale()); // recomputes DotDecimal from the user's locale
    // Decimal numbers are shown with the user's decimal separator.
    for (TRxSpinEdit* spin : findChildren<TRxSpinEdit*>())
        spin->setLocale(UserLocale());
    // LoadSettings must come before ApplyLanguage, because it fills LangList and sets LangIndex.
    LoadSettings();
    ApplyLanguage();
    // No data file of the chosen language was found: one box says that the built-in
    // English texts are used, and where the files were looked for.
    if (!LanguageNotice().isEmpty())
        FDialogs.Message(QString::fromLatin1(kAppTitle), LanguageNotice(), IDialogs::Icon::Warning);
    // A remembered firmware image that still exists is loaded without a word; one that no
    // longer passes its checks is dropped.
    if (!FUpgradeFileName.trimmed().isEmpty() && QFileInfo::exists(FUpgradeFileName))
        LoadUpgradeFile(FUpgradeFileName, true);
    // The device link is created after settings and texts. CreateFeatures comes last, after the
    // workflows that use the device link.
    FComSGD = std::make_unique<TComSGD>();
    SetUpDeviceWorkflows();
    SetUpFirmwarePanel();
    SetUpFactoryWorkflows();
    CreateFeatures();
}

// Shows as many language items as LangList holds, and checks the one at LangIndex.
void TMainForm::LoadSettings() {
    const LoadedSettings loaded = LoadSettingsCore();
    FUpgradeFileName = loaded.upgradeFile;
    // A language list that could not be written is reported once, as any refused write is.
    if (!loaded.error.isEmpty())
        FDialogs.Message(QString::fromLatin1(kAppTitle), loaded.error, IDialogs::Icon::Error);
    // The language menu offers the usable languages only.
    for (int i = 0; i < 10; ++i)
        MainMenuLangMenuItems[i]->setVisible(i < static_cast<int>(LangList.size()));
    // An index outside the list falls back to the first language: for example, 7 with three
    // languages becomes 0. With an empty list it is also 0, and the hidden item 0 gets the check.
    if (LangIndex < 0 || LangIndex >= static_cast<int>(LangList.size())) LangIndex = 0;
    if (LangIndex < 10) MainMenuLangMenuItems[LangIndex]->setChecked(true);
}

// =========================================================================================
// Lifecycle

void TMainForm::showEvent(QShowEvent* event) {
    // The stored position is applied before the window first appears.
    if (FFirst) FormActivate();
    // The base class is called after FormActivate has moved the window, so it does not appear at
    // the old place first.
    QMainWindow::showEvent(event);
}

// Every activation calls FormActivate, but after its first run FFirst is false and it returns at
// once.
void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

// Runs its body once. The stored position defaults to (0, 0) when the settings hold none.
void TMainForm::FormActivate() {
    if (!FFirst) return;
    const TIniFile ini = SettingsIni();
    QPoint at(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("LEFT"), 0),
              ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("TOP"), 0));
    // A position stored on a screen that is gone would put the window out of reach.
    if (QGuiApplication::screenAt(at + QPoint(40, 10)) == nullptr) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        at = screen != nullptr ? screen->availableGeometry().topLeft() : QPoint(0, 0);
    }
    move(at);
    // Sets the window's size and the labels' look, shows the configuration (defaults at first),
    // then starts the clock.
    ApplyFactoryView();
    ShowConfig();
    TimeTimer->start();
    // Cleared last, so a later show or activation does nothing.
    FFirst = false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A firmware transfer or another device action still uses this window: it stays.
    if (FUpgrade || FActionRunning) {
        // Ignoring keeps the window open without a word, for Exit as well as for the title bar's
        // close button.
        event->ignore();
        return;
    }
    try {
        // Failures opening or writing the settings arrive here as ESettingsError.
        TIniFile ini = SettingsIni();
        // Where the window system places windows itself, the position means nothing.
        if (PlacesWindows(QGuiApplication::platformName())) {
            ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("LEFT"), x());
            ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("TOP"), y());
        }
    } catch (const ESettingsError& e) {
        // The position is lost, but the program must still be able to end.
        FDialogs.Message(QString::fromLatin1(kAppTitle), QString::fromUtf8(e.what()),
                         IDialogs::Icon::Error);
    }
    // The clock is stopped only once the close is certain.
    TimeTimer->stop();
    event->accept();
}

// Goes through close(), so closeEvent's refusal during an action applies to Exit too.
void TMainForm::MainMenuExitMenuClick() {
    close();
}

// The dialog takes the current language's font family, but not its size. Without a valid language
// it keeps its own font.
void TMainForm::MainMenuFuncGasReadingMenuClick() {
    TGasLogDlg dlg(Link(), FDialogs, this);
    if (LangIndex >= 0 && LangIndex < static_cast<int>(LangList.size())) {
        QFont f = dlg.font();
        f.setFamily(LangList[LangIndex].mFont);
        dlg.setFont(f);
    }
    dlg.ShowDlg(3);
}

void TMainForm::MainMenuEtcPortResetMenuClick() {
    LastComPort = 0;
}

// Opens kMakerWebAddress; called from eventFilter on a left-button release over the logo.
void TMainForm::CustomerImageClick() {
    TUrlLabel::OpenUrl(QUrl(QString::fromLatin1(kMakerWebAddress)));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == UserOptIDEdit) {
        // Typed characters outside the user ID's set are dropped. Editing keys and
        // shortcuts (Ctrl+V, Delete, arrows) are no typed characters and pass; what a paste
        // brings in is written as blanks where it does not fit (BuildConfig).
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keys with Ctrl or Meta are not inspected, so shortcuts such as Ctrl+V reach the edit.
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            // Every character of the key's text is checked. Control characters below 32, and 127,
            // always pass. The first printable character that UserIDEditKeyPress refuses swallows
            // the whole key event.
            for (const QChar c : key->text()) {
                const bool printable = c.unicode() >= 32 && c.unicode() != 127;
                if (printable && !UserIDEditKeyPress(c)) return true;
            }
        }
        // Accepted keys go on to the edit unchanged.
        return QMainWindow::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Both labels lead to the same factory-mode switch, run inside Guarded. The double-click
        // is consumed.
        if (watched == CustomerLabel || watched == UserOptFMDescLabel) {
            Guarded([&] { CustomerLabelDblClick(mouse->modifiers()); });
            return true;
        }
        if (watched == StatusTimeLabel) {
            Guarded([this] { StatusTimeLabelDblClick(); });
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease && watched == CustomerImage) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            CustomerImage->rect().contains(mouse->position().toPoint()))
            CustomerImageClick();
    }
    return QMainWindow::eventFilter(watched, event);
}

// =========================================================================================
// Mode, clock and date format

void TMainForm::ApplyFactoryView() {
    // Any FactoryMode other than 0 shows the Function menu and the factory panel.
    const bool factory = FactoryMode != 0;
    MainMenuFuncMenu->menuAction()->setVisible(factory);
    FactoryOptUnitPanel->setVisible(factory);
    // The panel's fixed height decides its maximumHeight, which FitHeight adds up next.
    UserOptPanel->setFixedHeight(factory ? kUserPanelFactory : kUserPanelUser);
    FitHeight();
    // Opaque labels show their own background colours.
    for (TLabel3DBorder* label : {StatusLabel,
                                  StatusTimeLabel,
                                  UserOptLabel2,
                                  UserOptLabel3,
                                  UserOptLabel4,
                                  UserOptLabel5,
                                  UserOptLabel6,
                                  UserOptLabel7,
                                  UserOptLabel8,
                                  UserOptLabel9,
                                  UserOptLabel10,
                                  UserOptLabel11,
                                  UserOptLabel12,
                                  UserOptSerialLabel,
                                  UserOptIDLabel,
                                  UserOptVersionLabel,
                                  UserOptLifeLabel,
                                  UserOptGasTypeLabel,
                                  UserOptFMFileLabel,
                                  FactoryOptUnitLabel2,
                                  FactoryOptUnitAlarmTimeLabel,
                                  FactoryOptUnitTotalAlarmTimeLabel,
                                  FactoryOptUnitAlarmCountLabel,
                                  FactoryOptUnitTotalAlarmCountLabel,
                                  FactoryOptUnitTestTimeLabel,
                                  FatoryOptGasLastCalLabel,
                                  FatoryOptGasLastBumpTimerLabel})
        label->SetTransparent(false);
    CustomerPanel->setAutoFillBackground(true);
}

// The menu bar can wrap onto several lines at the window's width. heightForWidth returns a
// negative value when it does not depend on width, and then the size hint is used.
void TMainForm::FitHeight() {
    QMenuBar* bar = menuBar();
    int menu = bar->heightForWidth(kMainWidth);
    if (menu < 0) menu = bar->sizeHint().height();
    // The panels have fixed heights, so maximumHeight is their height. For example, a 22 px menu
    // bar and panels of 500, 80 and 24 px fix the window at kMainWidth × 626.
    setFixedSize(kMainWidth, menu + UserOptPanel->maximumHeight() + CustomerPanel->maximumHeight() +
                                 StatusPanel->maximumHeight());
}

void TMainForm::CustomerLabelDblClick(Qt::KeyboardModifiers nShift) {
    // Both Ctrl and Shift must be held; any other double-click does nothing.
    if (!(nShift & Qt::ControlModifier) || !(nShift & Qt::ShiftModifier)) return;
    if (FActionRunning) return; // the view stays as it is while an action runs
    // In factory mode a double-click always returns to the user view, with no code asked.
    if (FactoryMode != 0) {
        FactoryMode = 0;
    } else {
        TIniFile ini = SettingsIni();
        const QString stored =
            ini.ReadString(QStringLiteral("SET"), QStringLiteral("CODE_VELMORA"), QString());
        // A stored code that still passes makes the switch without asking.
        if (IsFactoryAccessCode(stored)) {
            FactoryMode = 2;
        } else {
            const std::optional<QString> answer =
                FDialogs.Input(LangText(401), LangText(108), QString());
            // A cancelled input reads as an empty string. Whatever is typed is stored in upper
            // case, right or wrong, and replaces the stored code before it is checked.
            const QString typed = AccessCodeUpper(answer.value_or(QString()));
            ini.WriteString(QStringLiteral("SET"), QStringLiteral("CODE_VELMORA"), typed);
            // Only 2 is set here; ApplyFactoryView tells the modes apart only as 0 and not 0.
            if (IsFactoryAccessCode(typed)) FactoryMode = 2;
        }
    }
    ApplyFactoryView();
}

void TMainForm::StatusTimeLabelDblClick() {
    // Cycles 0, 1, 2, 0: for example, 2 becomes 3, which wraps to 0. The new index is stored under
    // SET/DATEFORMAT, and the clock shows it at the next tick, within a second.
    uint8_t next = static_cast<uint8_t>(DateFormatIndex + 1);
    if (next >= 3) next = 0;
    DateFormatIndex = next;
    SettingsIni().WriteInteger(QStringLiteral("SET"), QStringLiteral("DATEFORMAT"), next);
}

void TMainForm::TimeTimerTimer() {
    // Each tick formats the current local time with the chosen date format.
    StatusTimeLabel->setText(FormatClock(QDateTime::currentDateTime(), DateFormatIndex));
}

// =========================================================================================
// Language and font

void TMainForm::ApplyWindowFont(const QString& name, int size) {
    QFont f = font();
    f.setFamily(name);
    // A size of 0 or below keeps the current point size and changes only the family.
    if (size > 0) f.setPointSize(size);
    setFont(f);
    // The new font can change the menu bar's height, so the window is fitted again.
    FitHeight(); // the menu bar follows the window's font
}

void TMainForm::ApplyLanguage() {
    QStringList names;
    // Loads the chosen language's texts and collects the languages' display names for the menu.
    ApplyLanguageTexts(&names);
    ApplyToolkitTranslation();
    for (int k = 0; k < 10 && k < static_cast<int>(LangList.size()); ++k)
        MainMenuLangMenuItems[k]->setText(k < names.size() ? names[k] : QStringLiteral("---"));
    if (LangIndex >= 0 && LangIndex < static_cast<int>(LangList.size()))
        ApplyWindowFont(LangList[LangIndex].mFont, LangList[LangIndex].mSize);

    // The two blanks indent caption texts as their design texts were. ApplyKeyboardNames trims
    // them again for accessible names.
    const QString blanks = QStringLiteral("  ");
    MainMenuExitMenu->setText(LangText(28));
    MainMenuLangMenu->setTitle(LangText(29));
    MainMenuLangFontMenu->setText(LangText(57));
    MainMenuFuncMenu->setTitle(LangText(62));
    MainMenuFuncGasReadingMenu->setText(LangText(244));
    MainMenuFuncChangeSpangasMenu->setText(LangText(289));
    MainMenuEtcMenu->setTitle(LangText(65));
    MainMenuEtcPortResetMenu->setText(LangText(66));
    ApplyFeatureLanguage();
    UserOptLabel2->setText(blanks + LangText(288));
    UserOptLabel3->setText(blanks + LangText(204));
    UserOptLabel4->setText(blanks + LangText(205));
    UserOptLabel5->setText(blanks + LangText(206));
    UserOptLabel6->setText(blanks + LangText(207));
    UserOptLabel7->setText(blanks + LangText(208));
    UserOptLabel8->setText(blanks + LangText(209));
    UserOptLabel9->setText(blanks + LangText(210));
    UserOptLabel10->setText(blanks + LangText(212));
    UserOptLabel11->setText(blanks + LangText(211));
    UserOptLabel12->setText(blanks + LangText(31));
    UserOptLifeLabel1->setText(LangText(2));
    UserOptLifeLabel2->setText(LangText(2));
    UserOptLifeLabel3->setText(LangText(3));
    // The list is filled again in the new language; the chosen entry stays chosen.
    const int display = UserOptDispCombo->currentIndex();
    UserOptDispCombo->clear();
    UserOptDispCombo->addItems({LangText(213), LangText(214), LangText(215)});
    // Clearing the list resets its selection, so the earlier index is restored. For example, entry
    // 2 stays selected; -1, from an empty list, becomes 0.
    UserOptDispCombo->setCurrentIndex(display < 0 ? 0 : display);
    UserOptHideBumpLEDCheck->setText(LangText(216));
    UserOptManulSelfTestCheck->setText(LangText(290));
    UserOptReadDeviceBtn->setText(LangText(218));
    UserOptWriteDeviceBtn->setText(LangText(220));
    UserOptLogSaveBtn->setText(LangText(221));
    UserOptCalBtn->setText(LangText(222));
    // The description and the open button's accessible name are built from the same two texts.
    UserOptFMDescLabel->setText(LangText(223) + QStringLiteral(" ... ") + LangText(224));
    UserOptFMUpgradeBtn->setText(LangText(225));
    UserOptFMCancelBtn->setText(LangText(4));
    FactoryOptUnitLabel2->setText(LangText(11));
    FactoryOptUnitLabel2_1->setText(LangText(12));
    FactoryOptUnitLabel2_2->setText(LangText(13));
    FactoryOptUnitLabel2_3->setText(LangText(10));
    FactoryOptUnitLabel2_4->setText(LangText(14));
    FactoryOptTurnOffBtn->setText(LangText(242));
    FactoryOptLogResetBtn->setText(LangText(243));
    FactoryOptUnitLabel1_1->setText(LangText(229));
    FactoryOptUnitLabel1_2->setText(LangText(237));
    FactoryOptUnitLabel1_3->setText(LangText(239));
    // Runs last, because it reads the captions' new texts and gives underlined letters to menu
    // texts that were just replaced.
    ApplyKeyboardNames();
}

// The edits take the names of their captions for assistive tools (a screen reader says the
// caption when the edit gets the focus), and every menu and item an underlined letter.
void TMainForm::ApplyKeyboardNames() {
    // Pairs each settings control with its caption. The caption's text, without its leading
    // blanks, becomes the control's accessible name.
    const std::pair<QWidget*, QLabel*> captioned[] = {
        {UserOptHighAlarmSpin, UserOptLabel6},     {UserOptLowAlarmSpin, UserOptLabel7},
        {UserOptCalIntervalSpin, UserOptLabel8},   {UserOptBumpIntervalSpin, UserOptLabel9},
        {UserOptTestIntervalSpin, UserOptLabel10}, {UserOptIDEdit, UserOptLabel11},
        {UserOptDispCombo, UserOptLabel12}};
    for (const auto& [control, caption] : captioned)
        control->setAccessibleName(caption->text().trimmed());
    // The open button shows only "...", so it is named after the firmware description.
    UserOptFMOpenBtn->setAccessibleName(LangText(223) + QStringLiteral(" ... ") + LangText(224));
    UserOptFMGuage->setAccessibleName(LangText(223));
    AssignMnemonics(menuBar());
}

// nTag is the item's position in LangList. The exclusive group has already moved the check to the
// clicked item, so each way out checks LangIndex's item again.
void TMainForm::MainMenuLangMenu0Click(int nTag) {
    auto checkCurrent = [this] {
        if (LangIndex >= 0 && LangIndex < 10) MainMenuLangMenuItems[LangIndex]->setChecked(true);
    };
    if (nTag == LangIndex) {
        checkCurrent();
        return;
    }
    try {
        // When SetLanguage refuses, the check goes back to the current language and the texts stay
        // as they are.
        if (!SetLanguage(nTag)) {
            checkCurrent();
            return;
        }
    } catch (...) {
        checkCurrent(); // the language stays as it was
        // The exception goes on to the caller after the check is put back.
        throw;
    }
    checkCurrent();
    // checkCurrent marks whatever LangIndex holds after SetLanguage; then all texts and the
    // language's font are applied.
    ApplyLanguage();
}

void TMainForm::MainMenuLangFontMenuClick() {
    if (LangIndex < 0 || LangIndex >= static_cast<int>(LangList.size())) return;
    const QFont current = font();
    int size = current.pointSize();
    // A font set in pixels, like the start-up 13 px Arial, has no point size (it reads -1). The
    // language's size is offered instead.
    if (size <= 0) size = LangList[LangIndex].mSize;
    const auto chosen = FDialogs.Font(current.family(), size);
    // A cancelled dialog changes nothing.
    if (!chosen) return;
    ApplyWindowFont(chosen->first, chosen->second);
    // The chosen font is applied first, then stored through RewriteFontLine.
    RewriteFontLine(chosen->first, chosen->second);
}

// =========================================================================================
// Status line and results

void TMainForm::SetStatusLine(const QColor& color, const QColor& fontColor, const QString& text) {
    StatusLabel->SetColor(color);
    StatusLabel->SetFontColor(fontColor);
    StatusLabel->setText(text);
    // A hidden label is not repainted at once.
    if (StatusLabel->isVisible()) StatusLabel->repaint();
    // Handles pending paints and other non-input events, so the line shows during long actions
    // without delivering clicks or keys.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TMainForm::ShowResult(uint8_t code, const QString& title, bool showBox) {
    const ResultRow row = ResultFor(code);
    // While records wait in the fleet's spool, the line says how many.
    const QString fleetNote = FFleet ? FFleet->Note() : QString();
    // Code 0 is success: a green line and never a box.
    if (code == 0) {
        SetStatusLine(kStatusGreen, kStatusBlack, ResultStatusText(row, title) + fleetNote);
        return;
    }
    SetStatusLine(kStatusRed, kStatusWhite, ResultStatusText(row, title) + fleetNote);
    // Failures always colour the line red. Whether a box follows depends on ResultBoxShown for the
    // code's row and on showBox.
    if (!ResultBoxShown(row, showBox)) return;
    // For codes that offer the connection check, the box becomes a question, and a yes opens the
    // check.
    if (!OffersConnectionCheck(code)) {
        FDialogs.Message(title, ResultBoxText(row), IDialogs::Icon::Error);
    } else if (FDialogs.Question(title, ResultBoxText(row) + QStringLiteral("\n\n") +
                                            ConnectionCheckQuestion())) {
        FConnectionCheck->Open();
    }
}

// =========================================================================================
// Configuration display

void TMainForm::ShowConfig(const ConfigView& v) {
    UserOptGasTypeLabel->setText(v.gasType);
    // A negative sensorRow leaves the alarm spins' ranges as they were, 0 to 100 at start.
    if (v.sensorRow >= 0) {
        UserOptHighAlarmSpin->setRange(v.alarmMin, v.alarmMax);
        UserOptLowAlarmSpin->setRange(v.alarmMin, v.alarmMax);
    }
    UserOptVersionLabel->setText(v.version);
    UserOptSerialLabel->setText(v.serial);
    UserOptLifeLabel->setText(v.life);
    // The settings rows are filled through ShowSettings, which ShowEditedSettings also uses.
    ShowSettings(v);
    FactoryOptUnitAlarmTimeLabel->setText(v.alarmTime);
    FactoryOptUnitTotalAlarmTimeLabel->setText(v.totalAlarmTime);
    FactoryOptUnitAlarmCountLabel->setText(v.alarmCount);
    FactoryOptUnitTotalAlarmCountLabel->setText(v.totalAlarmCount);
    FactoryOptUnitTestTimeLabel->setText(v.testTime);
    FatoryOptGasLastCalLabel->setText(v.lastCal);
    FatoryOptGasLastBumpTimerLabel->setText(v.lastBump);
}

void TMainForm::ShowEditedSettings(const RSGDCFG& cfg) {
    // Fills only the settings controls. Identity and factory labels keep what the last ShowConfig
    // put there.
    ShowSettings(MakeConfigView(cfg, FCurLife, QDateTime::currentDateTime()));
}

void TMainForm::TakeTypedValues() {
    // interpretText makes each spin take text typed but not yet committed, so values read
    // afterwards match what is shown.
    for (TRxSpinEdit* spin : {UserOptHighAlarmSpin, UserOptLowAlarmSpin, UserOptCalIntervalSpin,
                              UserOptBumpIntervalSpin, UserOptTestIntervalSpin})
        spin->interpretText();
}

void TMainForm::ShowSettings(const ConfigView& v) {
    UserOptHighAlarmSpin->SetValue(v.highAlarm);
    UserOptLowAlarmSpin->SetValue(v.lowAlarm);
    UserOptCalIntervalSpin->SetValue(v.calDays);
    UserOptBumpIntervalSpin->SetValue(v.bumpDays);
    UserOptIDEdit->setText(v.userId);
    UserOptTestIntervalSpin->SetValue(v.testHours);
    // The display index is used as is; its order matches the list built in CreateUserOptPanel and
    // ApplyLanguage.
    UserOptDispCombo->setCurrentIndex(v.dispEntry);
    UserOptHideBumpLEDCheck->setChecked(v.hideBumpLed);
    UserOptManulSelfTestCheck->setChecked(v.manualSelfTest);
}

void TMainForm::ShowConfig() {
    // Shows the stored configuration with the current life value and the current time.
    ShowConfig(MakeConfigView(FSGDCFG, FCurLife, QDateTime::currentDateTime()));
}

// =========================================================================================
// Device actions

std::vector<QWidget*> TMainForm::ActionControls() const {
    // All controls switched off during an action. The firmware Cancel is left out because
    // LiveControls keeps it usable.
    return {UserOptReadDeviceBtn,  UserOptWriteDeviceBtn, UserOptLogSaveBtn,
            UserOptCalBtn,         UserOptFMOpenBtn,      UserOptFMUpgradeBtn,
            FactoryOptLogResetBtn, FactoryOptTurnOffBtn};
}

std::vector<QWidget*> TMainForm::LiveControls() const {
    // Controls whose clicks and keys still pass TInputDiscard during an action.
    return {UserOptFMCancelBtn};
}

std::vector<QAction*> TMainForm::ActionMenuItems() const {
    // The language menu is switched off as a whole through its menu action. Exit is not listed.
    std::vector<QAction*> items{MainMenuLangMenu->menuAction(), MainMenuFuncGasReadingMenu,
                                MainMenuFuncChangeSpangasMenu, MainMenuEtcPortResetMenu};
    // Items the features registered are switched off with the window's own.
    items.insert(items.end(), FFeatureActionItems.begin(), FFeatureActionItems.end());
    return items;
}

// Returns false and changes nothing when an action is already running. Each true return must be
// matched by one EndAction.
bool TMainForm::BeginAction() {
    if (FActionRunning) return false;
    FActionRunning = true;
    FInputDiscard = std::make_unique<TInputDiscard>(this, LiveControls());
    // Installed on the application, the filter sees input for every object before delivery.
    QCoreApplication::instance()->installEventFilter(FInputDiscard.get());
    FActionSaved.clear();
    for (QWidget* w : ActionControls()) {
        // Saves each control's own WA_Disabled state rather than isEnabled, which also reflects
        // its parents. EndAction then gives back exactly the state each control had set itself.
        FActionSaved.emplace_back(w, !w->testAttribute(Qt::WA_Disabled));
        w->setEnabled(false);
    }
    for (QAction* a : ActionMenuItems()) {
        FActionSaved.emplace_back(a, a->isEnabled());
        a->setEnabled(false);
    }
    return true;
}

void TMainForm::EndAction() {
    if (!FActionRunning) return;
    // What the user clicked or typed during the action's waits is still queued: it is
    // delivered now, to the filter that discards it, while the controls are still off.
    QCoreApplication::processEvents();
    // Destroying the filter ends its filtering; from here on input reaches the window again.
    FInputDiscard.reset();
    // Widgets and actions get back the states saved in BeginAction, in saving order.
    for (const auto& [object, enabled] : FActionSaved) {
        if (auto* w = qobject_cast<QWidget*>(object))
            w->setEnabled(enabled);
        else if (auto* a = qobject_cast<QAction*>(object))
            a->setEnabled(enabled);
    }
    FActionSaved.clear();
    // The flag is cleared last, so closeEvent and the factory switch keep refusing until every
    // control is restored.
    FActionRunning = false;
}
