// Save Profile... and Load Profile... of the Etc menu. A profile holds the values of the
// settings edits (and the span gas of a loaded profile); loading one fills the edits and
// sends nothing: the next Write Device writes them, and the change marks show what that
// will change. A loaded span gas is applied by that Write Device after its verified write.

#include "Label3DBorder.h"
#include "Mains.h"
#include "Profile.h"
#include "ResultMessages.h"
#include "RxSpinEdit.h"
#include "Settings.h"
#include "StUtils.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>

// Texts: menu items and titles, the refusal, the file type, the span gas title.
// LangText: 289 558 559 563 565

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

void TMainForm::CreateProfileMenu() {
    MainMenuEtcSaveProfileMenu = new QAction(QStringLiteral("Save Profile..."), this);
    MainMenuEtcSaveProfileMenu->setObjectName(QStringLiteral("MainMenuEtcSaveProfileMenu"));
    connect(MainMenuEtcSaveProfileMenu, &QAction::triggered, this,
            [this] { Guarded([this] { MainMenuEtcSaveProfileMenuClick(); }); });
    MainMenuEtcLoadProfileMenu = new QAction(QStringLiteral("Load Profile..."), this);
    MainMenuEtcLoadProfileMenu->setObjectName(QStringLiteral("MainMenuEtcLoadProfileMenu"));
    connect(MainMenuEtcLoadProfileMenu, &QAction::triggered, this,
            [this] { Guarded([this] { MainMenuEtcLoadProfileMenuClick(); }); });
    MainMenuEtcMenu->addSeparator();
    MainMenuEtcMenu->addAction(MainMenuEtcSaveProfileMenu);
    MainMenuEtcMenu->addAction(MainMenuEtcLoadProfileMenu);
}

bool TMainForm::SaveProfileFile(const QString& path) {
    for (TRxSpinEdit* spin : {UserOptHighAlarmSpin, UserOptLowAlarmSpin, UserOptCalIntervalSpin,
                              UserOptBumpIntervalSpin, UserOptTestIntervalSpin})
        spin->interpretText();
    const Profile profile = ProfileFromConfig(BuildConfig(), FProfileSpanGas);
    QString error;
    if (!SaveProfile(path, profile, error)) {
        FDialogs.Message(boxTitle(558), path + QLatin1Char('\r') + error, IDialogs::Icon::Error);
        return false;
    }
    return true;
}

bool TMainForm::LoadProfileFile(const QString& path) {
    Profile profile;
    QString error;
    if (!LoadProfile(path, profile, error)) {
        FDialogs.Message(boxTitle(559), LangText(563) + QLatin1Char('\r') + error,
                         IDialogs::Icon::Error);
        return false;
    }
    // The edits as they are, judged against the detector's sensor (the last one read).
    RSGDCFG cfg = BuildConfig();
    cfg.mGas.mSensorType = FDetectorCFG ? FDetectorCFG->mGas.mSensorType : FSGDCFG.mGas.mSensorType;
    if (!ApplyProfile(profile, cfg, error)) {
        FDialogs.Message(boxTitle(559), LangText(563) + QLatin1Char('\r') + error,
                         IDialogs::Icon::Error);
        return false;
    }
    // Only the settings edits change; identity, limits and counters stay as shown.
    const ConfigView v = MakeConfigView(cfg, FCurLife, QDateTime::currentDateTime());
    ShowSettings(v);
    FProfileSpanGas = profile.spanGas;
    UpdateChangeMarks();
    return true;
}

void TMainForm::MainMenuEtcSaveProfileMenuClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    const std::optional<QString> chosen =
        FDialogs.SaveFile(boxTitle(558), ReadFolderSetting(QStringLiteral("PROFILE")),
                          QStringLiteral("profile.ini"), profileFilter(), QStringLiteral("ini"));
    if (!chosen || chosen->isEmpty()) return;
    if (SaveProfileFile(*chosen))
        WriteFolderSetting(QStringLiteral("PROFILE"), QFileInfo(*chosen).absolutePath());
}

void TMainForm::MainMenuEtcLoadProfileMenuClick() {
    TActionScope scope(*this);
    if (!scope.Started()) return;
    const std::optional<QString> chosen =
        FDialogs.OpenFile(boxTitle(559), ReadFolderSetting(QStringLiteral("PROFILE")), QString(),
                          profileFilter(), QStringLiteral("ini"));
    if (!chosen || chosen->isEmpty()) return;
    if (LoadProfileFile(*chosen))
        WriteFolderSetting(QStringLiteral("PROFILE"), QFileInfo(*chosen).absolutePath());
}

void TMainForm::WriteProfileSpanGas() {
    if (!FProfileSpanGas) return;
    const QString title = LangText(289);
    SetStatusLine(kStatusWhite, kStatusBlack, BusyStatusText(title));
    // The pause repaints the window but takes no input, as the span gas window's does.
    const WriteVerifyResult r = WriteSpanGasVerified(Link(), *FProfileSpanGas, [](float s) {
        WaitSeconds(s, QEventLoop::ExcludeUserInputEvents);
    });
    ShowResult(r.status, title, true);
    if (r.status == kVerifyMismatch) {
        FWriteMismatches = r.mismatches;
        ShowWriteMismatches(title);
        return;
    }
    if (r.status == 0) FProfileSpanGas.reset(); // applied: the next write leaves it alone
}
