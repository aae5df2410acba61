#pragma once
// What a feature of the main window beyond its own work (bench mode, the data log, the
// traffic monitor, profiles, the fleet, the change marks, the connection check) may use of
// the window: its link and boxes, the "one device action at a time" bracket, the status line,
// the Etc menu, the current configuration and the news that the detector's was read. The
// features hold a reference to this interface and never see the window's controls or its
// other workings.

#include "DeviceWorkflows.h"
#include "Dialogs.h"
#include "GlobalUtils.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>

class QAction;
class QMenu;
class QWidget;
class TComSGD;

// Status line colours.
inline const QColor kStatusWhite{0xFF, 0xFF, 0xFF};
inline const QColor kStatusBlack{0x00, 0x00, 0x00};
inline const QColor kStatusGreen{0x00, 0xFF, 0x00};
inline const QColor kStatusRed{0xFF, 0x00, 0x00};

// Where a configuration that the detector holds came from.
enum class DetectorConfigSource {
    ReadDevice, // Read Device
    Read,       // another read of both blocks (the event log's, the factory panel's)
    ReadBack,   // the read-back after a write
};

class IMainWindowHost {
  public:
    virtual ~IMainWindowHost() = default;

    // The main window, as the parent of a feature's windows and actions.
    virtual QWidget* HostWindow() = 0;
    // The one device link of the process.
    virtual TComSGD& Link() = 0;
    // Answers every box the window shows.
    virtual IDialogs& Dialogs() = 0;

    // The action bracket: false, changing nothing, when an action already runs.
    virtual bool BeginAction() = 0;
    virtual void EndAction() = 0;
    virtual bool ActionRunning() const = 0;
    // Runs a handler so that a failure leaving it is shown in an error box, never thrown
    // through the toolkit.
    virtual void RunGuarded(const std::function<void()>& handler) noexcept = 0;

    // The status line, and the outcome of an action on it (and in its box).
    virtual void SetStatusLine(const QColor& color, const QColor& fontColor,
                               const QString& text) = 0;
    virtual void ShowResult(uint8_t code, const QString& title, bool showBox) = 0;

    // The Etc menu the features add their items to; an item added as an action item is
    // off while a device action runs.
    virtual QMenu* EtcMenu() = 0;
    virtual void AddActionMenuItem(QAction* item) = 0;
    // The current language's font name on a window about to be shown.
    virtual void ApplyLanguageFont(QWidget* window) const = 0;

    // The configuration the window shows (the last one read, or the default).
    virtual const RSGDCFG& CurrentConfig() const = 0;
    // The user's settings as the edits hold them, and a configuration shown in the edits
    // (only the settings edits change). TakeTypedValues makes a number typed into a spin
    // edit count even when the edit has not been left yet.
    virtual UserSettings EditedSettings() const = 0;
    virtual void TakeTypedValues() = 0;
    virtual void ShowEditedSettings(const RSGDCFG& cfg) = 0;
    // Called with each configuration that the detector was found to hold.
    virtual void
    OnDetectorConfig(std::function<void(const RSGDCFG&, DetectorConfigSource)> listener) = 0;
};

// Brackets a feature's device action: started only when no other action runs; ended on
// every way out, also an exception.
class THostActionScope {
  public:
    explicit THostActionScope(IMainWindowHost& host) : FHost(host), FStarted(host.BeginAction()) {}
    ~THostActionScope() {
        if (FStarted) FHost.EndAction();
    }
    THostActionScope(const THostActionScope&) = delete;
    THostActionScope& operator=(const THostActionScope&) = delete;
    bool Started() const { return FStarted; }

  private:
    IMainWindowHost& FHost;
    bool FStarted;
};
