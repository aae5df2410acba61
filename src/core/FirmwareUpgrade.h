#pragma once
// The firmware upgrade without widgets, shared by the main window and sgdtool: the target
// check (the detector answers, is our product, and the image suits it; an older image only
// when the user confirms), then the transfer: start, the 256 blocks with a pause after each,
// and the execute command. Everything that can be checked is checked before the start
// command, so a bad image or a missing detector never leaves a half-written firmware. The
// image is a copy taken when the upgrade is made, so nothing can change it underneath.

#include "DeviceWorkflows.h"
#include "FirmwareImage.h"

#include <QByteArray>
#include <QString>

// What the upgrade asks of its front end.
class IUpgradeHost {
  public:
    virtual ~IUpgradeHost() = default;
    // A step begins: its title and the busy text to show.
    virtual void Busy(const QString& title, const QString& text) = 0;
    // A step ended with `status` (0 success).
    virtual void Result(uint8_t status, const QString& title) = 0;
    // The image is older than the detector's firmware: true to install it all the same.
    virtual bool ConfirmOlder(uint8_t imageVersion, uint8_t detectorVersion) = 0;
    // Waits `seconds`; a window stays painted and takes clicks (Cancel) meanwhile. 0 lets
    // what is pending happen once.
    virtual void Pause(double seconds) = 0;
    // `sent` of the image's bytes are with the detector (0 when the transfer begins).
    virtual void Progress(int sent) = 0;
    // Whether the user asked to stop; looked at between blocks.
    virtual bool CancelRequested() = 0;
    // The transfer stopped after the detector was told to take a new firmware: the one it
    // has is incomplete (IncompleteText()).
    virtual void Incomplete(uint8_t status) = 0;
    // After a successful upgrade the detector answered again with this identity, which
    // shows the image's version.
    virtual void Upgraded(const RSGDIdenty& identity) = 0;
    // The detector acknowledged the execute but answered with this identity, whose version
    // is not the image's (the upgrade ends with stFirmwareNotTaken, reported through
    // Result).
    virtual void NotTaken(const RSGDIdenty& identity) { (void)identity; }
};

// The pause after every block, in seconds.
inline constexpr double kBlockPause = 0.03;

class FirmwareUpgrade {
  public:
    FirmwareUpgrade(DeviceSession& session, QByteArray image)
        : FSession(session), FImage(std::move(image)) {}

    // Pause after each block; tests shorten it.
    double blockPause = kBlockPause;

    // The whole upgrade with its status lines: the image re-checked, the target check, the
    // transfer, and after success the identity read again and its version compared with the
    // image's. Returns the upgrade's status: the transfer's, else stFirmwareNotTaken when the
    // detector runs another version, stVersionUnconfirmed when it did not answer. A port
    // that cannot be opened raises ECommError with the port closed.
    uint8_t Run(IUpgradeHost& host);

    // Open, identity (our product), close; then 133, the question (132 when declined) or 0.
    uint8_t CheckTarget(IUpgradeHost& host, RSGDIdenty& identity);
    // Open, start, 256 blocks, execute (135 when refused), close. A cancel seen before the
    // start command ends with 134 before anything is sent; later, at the next block.
    uint8_t Transfer(IUpgradeHost& host);
    // Open, identity, close.
    uint8_t ReadIdentity(RSGDIdenty& identity);

    // Whether the last transfer sent the start command.
    bool StartSent() const { return FStartSent; }
    const QByteArray& Image() const { return FImage; }

  private:
    DeviceSession& FSession;
    const QByteArray FImage;
    bool FStartSent = false;
};

// Remembers an image that passed its checks: its folder as [FOLDER] Upgrade, where the open
// box starts next time, and its full name as [Folder] UpgradeFile, loaded at the next
// start. Throws ESettingsError when the settings file cannot be written.
void RememberImageFile(const QString& fileName);

// "<the detector's firmware is incomplete>\r<run the upgrade again before use>".
QString IncompleteText();
// The status line after a successful upgrade: "<Firmware Transfer>... <Completed>:
// <F/W Ver.> 2.4".
QString UpgradedText(const RSGDIdenty& identity);
