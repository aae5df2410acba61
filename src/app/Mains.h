#pragma once
// The main window: the detector's identity and user settings, the device buttons, the
// firmware panel, the factory panel (factory mode only), the maker's panel and the status
// line with its clock. It owns the one device link of the process.
//
// Start-up (FormCreate, in the constructor): default configuration, caption, folders,
// locale flag, settings and language list, captions, remembered firmware file, link.
// First activation (FormActivate): stored position, mode view, default configuration
// shown, clock started. Close (FormCloseQuery): the position is stored; a close is
// refused while a firmware transfer or another device action runs.

#include "Application.h"
#include "DeviceWorkflows.h"
#include "Dialogs.h"
#include "FirmwareUpgrade.h"
#include "GlobalUtils.h"
#include "MainWindowHost.h"
#include "SGDComms.h"
#include "WriteVerify.h"

#include <QByteArray>
#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QWidget;
class TAlarmTestEntry;
class TBenchEntry;
class TBumpEntry;
class TChangeMarks;
class TConnectionCheckEntry;
class TDataLogEntry;
class TFleetEntry;
class TStartTextEntry;
class TGauge;
class TLabel3DBorder;
class TProfileEntry;
class TRxSpinEdit;
class TTrafficMonitorEntry;
class TUrlLabel;

// Fixed texts of the window.
inline constexpr const char* kMainCaption = "nolva KESTRA (nolva SG) [3.0.0.1]";
inline constexpr const char* kMakerWebAddress = "https://www.nolva.example/";
inline constexpr const char* kMakerMailAddress = "service@nolva.example";

// Window geometry of the two modes. The heights are those of the whole window: the frame
// and the menu bar over the work area (kUserPanel...), the maker's panel and the status
// bar, which meet without a gap. The window itself is as high as its menu bar and those
// rows; the frame is the window manager's.
inline constexpr int kMainWidth = 540;
inline constexpr int kUserHeight = 692;
inline constexpr int kFactoryHeight = 836;
inline constexpr int kUserPanelUser = 504;
inline constexpr int kUserPanelFactory = 652;
inline constexpr int kCustomerPanelHeight = 100;
inline constexpr int kStatusPanelHeight = 27;

// Background of the spin edit that has the input focus.
inline const QColor kSpinFocusColor{0x00, 0xFF, 0x00};

// The product badge beside the serial number once a detector has identified itself.
inline constexpr const char* kProductBadge = "nolva SG";

class TMainForm : public QMainWindow, public IMainWindowHost {
    Q_OBJECT
  public:
    // `dialogs` answers every box the window shows; it must outlive the window.
    explicit TMainForm(IDialogs& dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    // ------------------------------------------------------------------ components
    // Work area.
    QWidget* UserOptPanel = nullptr;
    TLabel3DBorder* UserOptLabel2 = nullptr;  // version
    TLabel3DBorder* UserOptLabel3 = nullptr;  // serial number
    TLabel3DBorder* UserOptLabel4 = nullptr;  // life remaining
    TLabel3DBorder* UserOptLabel5 = nullptr;  // sensor type
    TLabel3DBorder* UserOptLabel6 = nullptr;  // high alarm
    TLabel3DBorder* UserOptLabel7 = nullptr;  // low alarm
    TLabel3DBorder* UserOptLabel8 = nullptr;  // calibration interval
    TLabel3DBorder* UserOptLabel9 = nullptr;  // bump interval
    TLabel3DBorder* UserOptLabel10 = nullptr; // self-test interval
    TLabel3DBorder* UserOptLabel11 = nullptr; // user ID
    TLabel3DBorder* UserOptLabel12 = nullptr; // display
    TLabel3DBorder* UserOptSerialLabel = nullptr;
    TLabel3DBorder* UserOptIDLabel = nullptr; // product badge
    TLabel3DBorder* UserOptVersionLabel = nullptr;
    TLabel3DBorder* UserOptLifeLabel = nullptr;
    TLabel3DBorder* UserOptGasTypeLabel = nullptr;
    TRxSpinEdit* UserOptHighAlarmSpin = nullptr;
    TRxSpinEdit* UserOptLowAlarmSpin = nullptr;
    TRxSpinEdit* UserOptCalIntervalSpin = nullptr;
    TRxSpinEdit* UserOptBumpIntervalSpin = nullptr;
    TRxSpinEdit* UserOptTestIntervalSpin = nullptr;
    QLabel* UserOptLifeLabel1 = nullptr; // days (calibration)
    QLabel* UserOptLifeLabel2 = nullptr; // days (bump)
    QLabel* UserOptLifeLabel3 = nullptr; // hours (self-test)
    QLineEdit* UserOptIDEdit = nullptr;
    QComboBox* UserOptDispCombo = nullptr;
    QCheckBox* UserOptHideBumpLEDCheck = nullptr;
    QCheckBox* UserOptManulSelfTestCheck = nullptr;
    QPushButton* UserOptReadDeviceBtn = nullptr;
    QPushButton* UserOptWriteDeviceBtn = nullptr;
    QPushButton* UserOptLogSaveBtn = nullptr;
    QPushButton* UserOptCalBtn = nullptr;
    // Firmware panel.
    QFrame* UserOptFMPanel = nullptr;
    TLabel3DBorder* UserOptFMFileLabel = nullptr;
    QPushButton* UserOptFMOpenBtn = nullptr;
    QLabel* UserOptFMDescLabel = nullptr;
    QPushButton* UserOptFMUpgradeBtn = nullptr;
    QPushButton* UserOptFMCancelBtn = nullptr;
    TGauge* UserOptFMGuage = nullptr;
    // Factory panel.
    QFrame* FactoryOptUnitPanel = nullptr;
    TLabel3DBorder* FactoryOptUnitLabel2 = nullptr;   // alarm
    TLabel3DBorder* FactoryOptUnitLabel2_1 = nullptr; // current
    TLabel3DBorder* FactoryOptUnitLabel2_2 = nullptr; // total
    TLabel3DBorder* FactoryOptUnitLabel2_3 = nullptr; // time (sec)
    TLabel3DBorder* FactoryOptUnitLabel2_4 = nullptr; // count
    TLabel3DBorder* FactoryOptUnitLabel1_1 = nullptr; // last test time
    TLabel3DBorder* FactoryOptUnitLabel1_2 = nullptr; // last calibration
    TLabel3DBorder* FactoryOptUnitLabel1_3 = nullptr; // last bump timer
    TLabel3DBorder* FactoryOptUnitAlarmTimeLabel = nullptr;
    TLabel3DBorder* FactoryOptUnitTotalAlarmTimeLabel = nullptr;
    TLabel3DBorder* FactoryOptUnitAlarmCountLabel = nullptr;
    TLabel3DBorder* FactoryOptUnitTotalAlarmCountLabel = nullptr;
    TLabel3DBorder* FactoryOptUnitTestTimeLabel = nullptr;
    TLabel3DBorder* FatoryOptGasLastCalLabel = nullptr;
    TLabel3DBorder* FatoryOptGasLastBumpTimerLabel = nullptr;
    QPushButton* FactoryOptLogResetBtn = nullptr;
    QPushButton* FactoryOptTurnOffBtn = nullptr;
    // Maker's panel.
    QFrame* CustomerPanel = nullptr;
    QWidget* CustomerImage = nullptr;
    QLabel* CustomerLabel = nullptr;
    TUrlLabel* CustomerUrlLabel = nullptr;
    // Status bar.
    QFrame* StatusPanel = nullptr;
    TLabel3DBorder* StatusLabel = nullptr;
    TLabel3DBorder* StatusTimeLabel = nullptr;
    // Menu.
    QAction* MainMenuExitMenu = nullptr;
    QMenu* MainMenuLangMenu = nullptr;
    QAction* MainMenuLangMenuItems[10] = {}; // MainMenuLangMenu0 .. MainMenuLangMenu9
    QActionGroup* MainMenuLangGroup = nullptr;
    QAction* MainMenuLangFontMenu = nullptr;
    QMenu* MainMenuFuncMenu = nullptr;
    QAction* MainMenuFuncGasReadingMenu = nullptr;
    QAction* MainMenuFuncChangeSpangasMenu = nullptr;
    QMenu* MainMenuEtcMenu = nullptr;
    QAction* MainMenuEtcPortResetMenu = nullptr;
    // Clock.
    QTimer* TimeTimer = nullptr;

    // ------------------------------------------------------------------ own fields
    bool FFirst = true;           // until the first activation has done its work
    alignas(8) RSGDCFG FSGDCFG{}; // the configuration shown and edited (its fields aligned)
    bool FUpgrade = false;        // a firmware transfer runs
    QByteArray FUpgradeFile;      // loaded firmware image: empty or 32768 bytes
    uint32_t FCurLife = 0;        // life counter of the last identity check

    // The pause after each firmware block (tests shorten it).
    double FBlockPause = kBlockPause;

    // ------------------------------------------------------------------ operations
    // The one device link of the process.
    TComSGD& Link() override { return *FComSGD; }
    IDialogs& Dialogs() override { return FDialogs; }

    // Paints the status line (background, text colour, text) and lets the window paint
    // it before the caller goes on; user input waits until later.
    void SetStatusLine(const QColor& color, const QColor& fontColor, const QString& text) override;
    // Shows the outcome of an action: green with the success word for code 0, red with
    // the code's text otherwise, and the code's error box when its row asks for one
    // (some rows only when showBox is set).
    void ShowResult(uint8_t code, const QString& title, bool showBox) override;
    // Fills the display controls, the alarm limits before the alarm values.
    void ShowConfig(const ConfigView& view);
    // The settings edits only (alarms, intervals, user ID, display, LED, self-test).
    void ShowSettings(const ConfigView& view);
    // Shows FSGDCFG as of FCurLife and now.
    void ShowConfig();

    // Brackets a device action: BeginAction disables every control that could start
    // another device action or change what the running one uses (language, port, firmware
    // file, mode) and returns false, changing nothing, when an action already runs.
    // EndAction enables them again as they were. Use TActionScope so that an exception
    // enables them as well. Clicks and keys meant for this window while an action runs are
    // discarded, also those that waited in the queue during the action's waits: EndAction
    // lets them through to the discarding filter before it enables the controls, so a
    // double click never starts the action twice. Only the enabled LiveControls (Cancel of
    // the firmware transfer) take their clicks and keys meanwhile.
    bool BeginAction() override;
    void EndAction() override;
    bool ActionRunning() const override { return FActionRunning; }

    class TActionScope {
      public:
        explicit TActionScope(TMainForm& form) : FForm(form), FStarted(form.BeginAction()) {}
        ~TActionScope() {
            if (FStarted) FForm.EndAction();
        }
        TActionScope(const TActionScope&) = delete;
        TActionScope& operator=(const TActionScope&) = delete;
        bool Started() const { return FStarted; }

      private:
        TMainForm& FForm;
        bool FStarted;
    };

    // Runs a handler and shows a failure that leaves it (a refused settings write, a port
    // that cannot be opened) in an error box, so that no exception unwinds through the
    // toolkit's own code. Handlers bound to menus, buttons and mouse events run this way.
    template <typename F> void Guarded(F&& handler) noexcept {
        try {
            handler();
        } catch (...) {
            ReportException(&FDialogs, std::current_exception());
        }
    }

    // ------------------------------------------------------------------ device workflows
    // Every device action of the window runs in a TActionScope, paints the busy status
    // line, opens the link, does its work, closes the link and shows the result. An
    // exception that leaves the link (a port that cannot be opened) paints the failure look
    // with the serial port failure's text and goes on to the general error display.

    // Clears the badge and asks the detector's identity (the link must be open); a device
    // that answers is shown (ShowIdentity) and, when product > 0, compared with it.
    // Returns 0, the link's status, or 146 for another product.
    uint8_t CheckIdentity(uint8_t product, RSGDIdenty& identity);
    // The badge text and FCurLife of a device that answered.
    void ShowIdentity(const RSGDIdenty& identity);
    // Identity, unit block and gas block (three tries each); on success FSGDCFG is
    // replaced and shown. The link must be open.
    uint8_t ReadConfig();
    // The user's settings as the controls hold them.
    UserSettings ReadUserSettings() const;
    // The default configuration with the user's settings put in.
    RSGDCFG BuildConfig() const;
    // Identity, then the settings part of FSGDCFG (8 unit bytes, 10 gas bytes). The link
    // must be open.
    uint8_t WriteConfig();
    // Identity, both blocks and the 384-byte event memory; on success FSGDCFG is replaced
    // and shown. The link must be open.
    uint8_t ReadEventLog(RCommBuf& memory, RSGDIdenty& identity);
    // Whether a typed character may go into the user ID: backspace, carriage return,
    // blank, "-", digits and letters.
    static bool UserIDEditKeyPress(QChar key);

    // Checks an image file; one that passes is kept (FUpgradeFile), shown and remembered,
    // one that fails is dropped. Silent: no status line and no box (start-up).
    void LoadUpgradeFile(const QString& sName, bool bSilent);
    // The version label and FSGDCFG's versions after an upgrade.
    void ShowUpgradedVersion(const RSGDIdenty& identity);

    // Adapts the window to FactoryMode: width fixed, height and factory controls.
    void ApplyFactoryView();
    // Fixes the window's size: the width, and the height of the menu bar (in the window's
    // current font) over the rows, so that the rows meet and nothing is left over.
    void FitHeight();
    // Loads the current language's texts and sets the menu names, the font and every
    // caption.
    void ApplyLanguage();
    void ApplyKeyboardNames();

    // ------------------------------------------------------------------ write read-back
    // The fields the last Write Device found stored otherwise (empty after a good write).
    std::vector<WriteMismatch> FWriteMismatches;
    bool FWriteUnverified = false; // the last write was acknowledged, its read-back failed
    // Shows the box of a Write Device whose read-back differed.
    void ShowWriteMismatches(const QString& title);

    // ------------------------------------------------------------------ features
    // Each feature beyond the window's own work is a class of its own over IMainWindowHost,
    // created with the window and owning its menu items and windows.
    TConnectionCheckEntry& ConnectionCheck() { return *FConnectionCheck; }
    TTrafficMonitorEntry& Traffic() { return *FTraffic; }
    TDataLogEntry& DataLog() { return *FDataLog; }
    TProfileEntry& Profiles() { return *FProfiles; }
    TBenchEntry& Bench() { return *FBench; }
    TBumpEntry& Bump() { return *FBump; }
    TAlarmTestEntry& AlarmTest() { return *FAlarmTest; }
    TFleetEntry& Fleet() { return *FFleet; }
    TStartTextEntry& StartText() { return *FStartText; }
    TChangeMarks& Marks() { return *FMarks; }
    const TChangeMarks& Marks() const { return *FMarks; }

    // ------------------------------------------------------------------ IMainWindowHost
    QWidget* HostWindow() override { return this; }
    void RunGuarded(const std::function<void()>& handler) noexcept override { Guarded(handler); }
    QMenu* EtcMenu() override { return MainMenuEtcMenu; }
    void AddActionMenuItem(QAction* item) override { FFeatureActionItems.push_back(item); }
    void ApplyLanguageFont(QWidget* window) const override;
    const RSGDCFG& CurrentConfig() const override { return FSGDCFG; }
    UserSettings EditedSettings() const override { return ReadUserSettings(); }
    void TakeTypedValues() override;
    void ShowEditedSettings(const RSGDCFG& cfg) override;
    void
    OnDetectorConfig(std::function<void(const RSGDCFG&, DetectorConfigSource)> listener) override {
        FDetectorConfigListeners.push_back(std::move(listener));
    }

  public slots:
    void FormActivate();
    void MainMenuExitMenuClick();
    void MainMenuEtcPortResetMenuClick();
    // Opens the gas reading window for this product, in the current language's font.
    void MainMenuFuncGasReadingMenuClick();
    void CustomerImageClick();
    void MainMenuLangMenu0Click(int nTag);
    void MainMenuLangFontMenuClick();
    // Toggles the mode when Ctrl and Shift were both held at the double click.
    void CustomerLabelDblClick(Qt::KeyboardModifiers nShift);
    void StatusTimeLabelDblClick();
    void TimeTimerTimer();
    // Device buttons.
    void UserReadDeviceBtnClick();
    void UserWriteDeviceBtnClick();
    void UserOptLogSaveBtnClick();
    // Firmware panel (MainFirmware.cpp).
    void UserFMOpenBtnClick();
    void UserFMUpgradeBtnClick();
    void UserFMCancelBtnClick();
    // Factory panel, sensor calibration and span gas change (FactoryWorkflows.cpp).
    void FactoryOptLogResetBtnClick();
    void FatoryOptTurnOffBtnClick();
    void UserOptCalBtnClick();
    void MainMenuFuncChangeSpangasMenuClick();
    // Enter and exit of the five spin edits: green while the focus is in an editable one.
    void UserHighAlarmSpinEnter(TRxSpinEdit* spin);
    void UserHighAlarmSpinExit(TRxSpinEdit* spin);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateComponents();
    QWidget* CreateUserOptPanel();
    QFrame* CreateFactoryPanel();
    QFrame* CreateCustomerPanel();
    QFrame* CreateStatusPanel();
    void CreateMenu();
    void FormCreate();
    void LoadSettings();
    void ApplyWindowFont(const QString& name, int size);
    std::vector<QWidget*> ActionControls() const;
    // The controls of this window that take the user's clicks and keys while an action
    // runs, so that the action can be stopped: every other control refuses them.
    std::vector<QWidget*> LiveControls() const;
    std::vector<QAction*> ActionMenuItems() const;
    // Creates the device session on the link and binds the device buttons, the spin edits'
    // highlighting and the link's idle hook.
    void SetUpDeviceWorkflows();
    // Binds the firmware panel's buttons.
    void SetUpFirmwarePanel();
    void SetUpFactoryWorkflows();
    // The features beyond the window's own work, their menu items in the Etc menu's order.
    void CreateFeatures();
    void ApplyFeatureLanguage();
    // Tells the features what the detector was found to hold.
    void DetectorConfigFound(const RSGDCFG& cfg, DetectorConfigSource source);
    // Busy status line, the core's action (it opens and closes the link), ShowResult.
    uint8_t CoreExchange(const QString& title, const std::function<uint8_t()>& action);
    // Busy status line, OpenUSB, body (only when the link opened), CloseUSB, ShowResult;
    // returns the action's status. Call inside a started TActionScope.
    uint8_t DeviceExchange(const QString& title, const std::function<uint8_t()>& body);

    IDialogs& FDialogs;
    std::unique_ptr<TComSGD> FComSGD;
    std::unique_ptr<DeviceSession> FSession; // identity, reads and writes on FComSGD
    QString FUpgradeFileName;                // remembered firmware image, loaded at start-up
    bool FActionRunning = false;
    // Discards the user's input to this window while an action runs (see BeginAction).
    std::unique_ptr<QObject> FInputDiscard;
    std::vector<std::pair<QObject*, bool>> FActionSaved; // enabled state before the action
    std::vector<QAction*> FFeatureActionItems; // the features' items that are off in an action
    std::vector<std::function<void(const RSGDCFG&, DetectorConfigSource)>> FDetectorConfigListeners;

    std::unique_ptr<TConnectionCheckEntry> FConnectionCheck;
    std::unique_ptr<TTrafficMonitorEntry> FTraffic;
    std::unique_ptr<TDataLogEntry> FDataLog;
    std::unique_ptr<TProfileEntry> FProfiles;
    std::unique_ptr<TBenchEntry> FBench;
    std::unique_ptr<TBumpEntry> FBump;
    std::unique_ptr<TAlarmTestEntry> FAlarmTest;
    std::unique_ptr<TFleetEntry> FFleet;
    std::unique_ptr<TStartTextEntry> FStartText;
    std::unique_ptr<TChangeMarks> FMarks;
};
