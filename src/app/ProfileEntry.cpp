// Save Profile... and Load Profile... of the Etc menu, and the span gas a loaded profile
// brings to the next Write Device.

#include "ProfileEntry.h"

#include "Language.h"
#include "MainWindowHost.h"
#include "Profile.h"
#include "ResultMessages.h"
#include "Settings.h"
#include "StUtils.h"
#include "StartText.h"
#include "WriteVerify.h"

#include <QAction>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

// Texts: menu items and titles, the refusal, the file type, the span gas title.
// LangText: 72 79 289 558 559 563 565

namespace {

// A menu text without its closing "..." as the title of its file box.
QString boxTitle(int n) {
    QString t = LangText(n);
    while (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t;
}

QString profileFilter() {
    const QString name = LangText(565).isEmpty() ? QStringLiteral("Profile") : LangText(565);
    return name + QStringLiteral(" (*.ini)");
}

} // namespace

TProfileEntry::TProfileEntry(IMainWindowHost& host) : FHost(host) {
    QWidget* window = FHost.HostWindow();
    FSaveItem = new QAction(QStringLiteral("Save Profile..."), window);
    FSaveItem->setObjectName(QStringLiteral("MainMenuEtcSaveProfileMenu"));
    QObject::connect(FSaveItem, &QAction::triggered, window,
                     [this] { FHost.RunGuarded([this] { SaveMenuClick(); }); });
    FLoadItem = new QAction(QStringLiteral("Load Profile..."), window);
    FLoadItem->setObjectName(QStringLiteral("MainMenuEtcLoadProfileMenu"));
    QObject::connect(FLoadItem, &QAction::triggered, window,
                     [this] { FHost.RunGuarded([this] { LoadMenuClick(); }); });
    FHost.EtcMenu()->addSeparator();
    FHost.EtcMenu()->addAction(FSaveItem);
    FHost.EtcMenu()->addAction(FLoadItem);
    FHost.AddActionMenuItem(FSaveItem);
    FHost.AddActionMenuItem(FLoadItem);
    FHost.OnDetectorConfig([this](const RSGDCFG& cfg, DetectorConfigSource source) {
        FDetectorSensor = cfg.mGas.mSensorType;
        // What the detector holds now counts; a loaded profile's span gas no longer.
        if (source == DetectorConfigSource::ReadDevice) {
            FSpanGas.reset();
            FLogo.reset();
        }
    });
}

void TProfileEntry::ApplyLanguage() {
    FSaveItem->setText(LangText(558));
    FLoadItem->setText(LangText(559));
}

bool TProfileEntry::SaveProfileFile(const QString& path) {
    FHost.TakeTypedValues();
    Profile profile = ProfileFromConfig(BuildConfigFrom(FHost.EditedSettings()), FSpanGas);
    profile.logo = FLogo;
    QString error;
    if (!SaveProfile(path, profile, error)) {
        FHost.Dialogs().Message(boxTitle(558), path + QLatin1Char('\r') + error,
                                IDialogs::Icon::Error);
        return false;
    }
    return true;
}

bool TProfileEntry::LoadProfileFile(const QString& path) {
    Profile profile;
    QString error;
    if (!LoadProfile(path, profile, error)) {
        FHost.Dialogs().Message(boxTitle(559), LangText(563) + QLatin1Char('\r') + error,
                                IDialogs::Icon::Error);
        return false;
    }
    // The edits as they are, judged against the detector's sensor (the last one read).
    RSGDCFG cfg = BuildConfigFrom(FHost.EditedSettings());
    cfg.mGas.mSensorType = FDetectorSensor.value_or(FHost.CurrentConfig().mGas.mSensorType);
    if (!ApplyProfile(profile, cfg, error)) {
        FHost.Dialogs().Message(boxTitle(559), LangText(563) + QLatin1Char('\r') + error,
                                IDialogs::Icon::Error);
        return false;
    }
    // Only the settings edits change; identity, limits and counters stay as shown.
    FHost.ShowEditedSettings(cfg);
    FSpanGas = profile.spanGas;
    FLogo = profile.logo;
    return true;
}

void TProfileEntry::SaveMenuClick() {
    THostActionScope scope(FHost);
    if (!scope.Started()) return;
    const std::optional<QString> chosen = FHost.Dialogs().SaveFile(
        boxTitle(558), ReadFolderSetting(QStringLiteral("PROFILE")), QStringLiteral("profile.ini"),
        profileFilter(), QStringLiteral("ini"));
    if (!chosen || chosen->isEmpty()) return;
    if (SaveProfileFile(*chosen))
        WriteFolderSetting(QStringLiteral("PROFILE"), QFileInfo(*chosen).absolutePath());
}

void TProfileEntry::LoadMenuClick() {
    THostActionScope scope(FHost);
    if (!scope.Started()) return;
    const std::optional<QString> chosen =
        FHost.Dialogs().OpenFile(boxTitle(559), ReadFolderSetting(QStringLiteral("PROFILE")),
                                 QString(), profileFilter(), QStringLiteral("ini"));
    if (!chosen || chosen->isEmpty()) return;
    if (LoadProfileFile(*chosen))
        WriteFolderSetting(QStringLiteral("PROFILE"), QFileInfo(*chosen).absolutePath());
}

void TProfileEntry::WritePendingSpanGas() {
    if (!FSpanGas) return;
    const QString title = LangText(289);
    FHost.SetStatusLine(kStatusWhite, kStatusBlack, BusyStatusText(title));
    // The pause repaints the window but takes no input, as the span gas window's does.
    const WriteVerifyResult r = WriteSpanGasVerified(FHost.Link(), *FSpanGas, [](float s) {
        WaitSeconds(s, QEventLoop::ExcludeUserInputEvents);
    });
    FHost.ShowResult(r.status, title, true);
    if (r.status == kVerifyMismatch) {
        FHost.Dialogs().Message(title,
                                LangText(555) + QLatin1Char('\r') + MismatchLines(r.mismatches),
                                IDialogs::Icon::Error);
        return;
    }
    if (r.status == 0) FSpanGas.reset(); // applied: the next write leaves it alone
}

void TProfileEntry::WritePendingLogo() {
    if (!FLogo) return;
    const QString title = LangText(72);
    FHost.SetStatusLine(kStatusWhite, kStatusBlack, BusyStatusText(title));
    TComSGD& link = FHost.Link();
    StartTextWrite w;
    try {
        w.status = link.OpenUSB(LastComPort, 5.0f);
    } catch (const std::exception&) {
        link.ComClose();
        w.status = stPortError;
    }
    if (w.status == 0) w = WriteStartTextVerified(link, *StartTextBytes(*FLogo));
    link.CloseUSB(w.status == kVerifyMismatch ? 0 : w.status);
    FHost.ShowResult(w.status, title, true);
    if (w.status == kVerifyMismatch) {
        FHost.Dialogs().Message(
            title, LangText(79) + QStringLiteral(" \"") + StartTextOf(w.unit) + QLatin1Char('"'),
            IDialogs::Icon::Error);
        return;
    }
    if (w.status == 0) FLogo.reset(); // written: the next write leaves it alone
}
