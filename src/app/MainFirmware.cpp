// The main window's firmware panel: choosing and loading an image, and the upgrade with
// its gauge and Cancel. The checks and the transfer are FirmwareUpgrade's (shared with the
// command-line tool); this file binds them to the panel, the status line and the boxes.
// While an upgrade runs every other device control, the open button and the language menu
// are off, and the window refuses to close.

#include "FirmwareUpgrade.h"
#include "Gauge.h"
#include "Label3DBorder.h"
#include "Language.h"
#include "Mains.h"
#include "ResultMessages.h"
#include "Settings.h"
#include "StUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <exception>

namespace {

// The upgrade's front end in the window.
class TWindowUpgradeHost : public IUpgradeHost {
  public:
    explicit TWindowUpgradeHost(TMainForm& form) : F(form) {}

    void Busy(const QString& title, const QString& text) override {
        FTitle = title;
        F.SetStatusLine(kStatusWhite, kStatusBlack, text);
    }
    void Result(uint8_t status, const QString& title) override {
        if (status != stVersionUnconfirmed) {
            F.ShowResult(status, title, true);
            return;
        }
        // The transfer went through; only its confirmation is missing: a warning.
        F.SetStatusLine(kStatusRed, kStatusWhite, ResultStatusText(ResultFor(status), title));
        F.Dialogs().Message(title, ResultBoxText(ResultFor(status)), IDialogs::Icon::Warning);
    }
    bool ConfirmOlder(uint8_t, uint8_t) override {
        return F.Dialogs().Question(LangText(102),
                                    LangText(482) + QLatin1Char('\r') + LangText(101));
    }
    // The window works meanwhile: the clock ticks and Cancel is taken.
    void Pause(double seconds) override { WaitSeconds(static_cast<float>(seconds)); }
    void Progress(int sent) override {
        if (sent == 0) F.UserOptFMGuage->SetMaxValue(kImageSize);
        F.UserOptFMGuage->SetProgress(sent);
        QCoreApplication::processEvents();
    }
    bool CancelRequested() override { return !F.FUpgrade; }
    void Incomplete(uint8_t) override {
        F.Dialogs().Message(LangText(338), IncompleteText(), IDialogs::Icon::Warning);
    }
    void Upgraded(const RSGDIdenty& identity) override {
        F.ShowUpgradedVersion(identity);
        F.SetStatusLine(kStatusGreen, kStatusBlack, UpgradedText(identity));
    }
    // The version the detector runs after all.
    void NotTaken(const RSGDIdenty& identity) override { F.ShowUpgradedVersion(identity); }
    const QString& Title() const { return FTitle; }

  private:
    TMainForm& F;
    QString FTitle;
};

} // namespace

void TMainForm::SetUpFirmwarePanel() {
    connect(UserOptFMOpenBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { UserFMOpenBtnClick(); }); });
    connect(UserOptFMUpgradeBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { UserFMUpgradeBtnClick(); }); });
    connect(UserOptFMCancelBtn, &QPushButton::clicked, this, &TMainForm::UserFMCancelBtnClick);
}

void TMainForm::UserFMOpenBtnClick() {
    if (FActionRunning) return;
    const std::optional<QString> chosen =
        FDialogs.OpenFile(LangText(421), ReadFolderSetting(QStringLiteral("Upgrade")), QString(),
                          QStringLiteral("Image File (*.img)"), QStringLiteral("img"));
    if (!chosen || chosen->isEmpty()) return;
    LoadUpgradeFile(*chosen, false);
}

void TMainForm::LoadUpgradeFile(const QString& sName, bool bSilent) {
    const QString title = LangText(422);
    if (!bSilent) SetStatusLine(kStatusWhite, kStatusBlack, title + QStringLiteral(" ..."));
    QByteArray image;
    const uint8_t status = LoadImageFile(sName, image);
    FUpgradeFile.clear();
    std::exception_ptr settingsFailure;
    if (status != 0) {
        UserOptFMFileLabel->setText(QString());
        UserOptFMUpgradeBtn->setEnabled(false);
    } else {
        FUpgradeFile = image;
        UserOptFMFileLabel->setText(QFileInfo(sName).absoluteFilePath());
        UserOptFMUpgradeBtn->setEnabled(true);
        // The image is loaded even when the settings cannot remember it; the user hears of
        // that failure after the result, at start-up not at all.
        try {
            RememberImageFile(sName);
        } catch (const ESettingsError&) {
            if (!bSilent) settingsFailure = std::current_exception();
        }
    }
    UserOptFMDescLabel->setText(ImageDescription(FUpgradeFile));
    if (!bSilent) ShowResult(status, title, true);
    if (settingsFailure) std::rethrow_exception(settingsFailure);
}

void TMainForm::UserFMUpgradeBtnClick() {
    if (FUpgrade || FUpgradeFile.size() != kImageSize) return;
    TActionScope scope(*this); // every other device control, the open button, the menus
    if (!scope.Started()) return;
    FUpgrade = true;
    UserOptFMUpgradeBtn->setEnabled(false);
    UserOptFMCancelBtn->setEnabled(true);
    struct TEnd {
        TMainForm& F;
        ~TEnd() {
            F.FUpgrade = false;
            F.UserOptFMCancelBtn->setEnabled(false);
        } // the action scope then enables Upgrade and the rest again
    } end{*this};

    // The upgrade works on its own copy: nothing can change the image underneath it.
    FirmwareUpgrade upgrade(*FSession, FUpgradeFile);
    upgrade.blockPause = FBlockPause;
    TWindowUpgradeHost host(*this);
    try {
        upgrade.Run(host);
    } catch (...) {
        // A port that could not be opened: the failure look, then the general error box.
        SetStatusLine(kStatusRed, kStatusWhite,
                      ResultStatusText(ResultFor(stPortError), host.Title()));
        throw;
    }
}

void TMainForm::UserFMCancelBtnClick() {
    FUpgrade = false;
}

void TMainForm::ShowUpgradedVersion(const RSGDIdenty& identity) {
    FSGDCFG.mUnit.mFwVersion = identity.mSW;
    FSGDCFG.mUnit.mHwVersion = identity.mHW;
    UserOptVersionLabel->setText(
        MakeConfigView(FSGDCFG, FCurLife, QDateTime::currentDateTime()).version);
}
