// The main window's firmware panel against the virtual detector: choosing and loading an
// image (remembered folder and file, the silent load at start-up), the description after a
// language switch, and the upgrade: controls off and the window kept open while it runs,
// on again after every outcome, the message after a transfer that stopped part-way, the
// new version after success. With KESTRA_SHOTS set to a folder the pictures are saved.

#include "DeviceWindowFixture.h"
#include "FirmwareImages.h"
#include "Gauge.h"
#include "USBtoUART.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <set>

namespace {

// Defaults: an undamaged image that needs hardware 3, so it suits the fixture's hardware 5.
QString ImageFile(uint8_t version, bool damage = false, uint8_t minHw = 3) {
    return testsupport::firmwareImageFile(version, damage, minHw);
}

// Every control that must be off while a transfer runs.
std::vector<QWidget*> OffDuringTransfer(const TMainForm& f) {
    return {f.UserOptReadDeviceBtn,  f.UserOptWriteDeviceBtn, f.UserOptLogSaveBtn,
            f.UserOptCalBtn,         f.UserOptFMOpenBtn,      f.UserOptFMUpgradeBtn,
            f.FactoryOptLogResetBtn, f.FactoryOptTurnOffBtn};
}
// The language entry is checked through its menu action, which enables or disables the whole
// submenu.
std::vector<QAction*> MenusOffDuringTransfer(const TMainForm& f) {
    return {f.MainMenuLangMenu->menuAction(), f.MainMenuFuncGasReadingMenu,
            f.MainMenuFuncChangeSpangasMenu, f.MainMenuEtcPortResetMenu};
}

// Firmware 23 and hardware 5 are the base for these tests: image 24 is newer, image 22 is older,
// and an image needing hardware 6 is above this detector. After a transfer of image 24 the label
// reads "FW = 2.4, HW = 005".
class MainFirmware : public DeviceWindowFixture {
  protected:
    void SetUp() override {
        DeviceWindowFixture::SetUp();
        sim::Identity id = Det.identity();
        id.sw = 23;
        id.hw = 5;
        Det.setIdentity(id);
    }

    // A shown window with `file` loaded through the open button, no pause between blocks.
    TMainForm& Loaded(const QString& file) {
        TMainForm& form = Shown();
        form.FBlockPause = 0;
        Dialogs.files.push_back(file);
        form.UserOptFMOpenBtn->click();
        // EXPECT rather than ASSERT, because a helper that returns a reference cannot use ASSERT.
        EXPECT_EQ(form.FUpgradeFile.size(), 32768);
        // The open box and the frames sent while loading are cleared, so the tests that follow
        // count only the upgrade.
        Dialogs.calls.clear();
        Det.clearFrames();
        return form;
    }

    // Different data frames received: a block sent again by a retry (a reply late on a
    // loaded machine) counts once.
    int DataFrames() const {
        // The set is keyed by a frame's whole byte content, so two sends of identical bytes give
        // one entry, while frames that differ in any byte count separately.
        std::set<std::vector<uint8_t>> blocks;
        for (const auto& f : Det.frames())
            if (f[0] == 0x91) blocks.insert(f);
        return int(blocks.size());
    }
    // True when any recorded frame starts with `code`. The tests use it for 0x10, the start
    // command, and 0x11, the execute.
    bool Received(uint8_t code) const {
        for (const auto& f : Det.frames())
            if (f[0] == code) return true;
        return false;
    }

    // The panel and the bracket are back as before the upgrade.
    static void ExpectIdle(TMainForm& form) {
        EXPECT_FALSE(form.FUpgrade);
        EXPECT_FALSE(form.ActionRunning());
        EXPECT_FALSE(form.UserOptFMCancelBtn->isEnabled());
        // The image is checked as well: no outcome may unload it.
        EXPECT_EQ(form.FUpgradeFile.size(), 32768) << "the image stays loaded";
        for (QWidget* w : OffDuringTransfer(form))
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        for (QAction* a : MenusOffDuringTransfer(form))
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }

    static void Keep(const QImage& image, const char* name) {
        // Pictures are written only when the variable names a folder. Without it the test runs the
        // same steps and saves nothing.
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
};

} // namespace

// ------------------------------------------------------------------ loading

TEST_F(MainFirmware, OpenButtonLoadsChecksAndRemembers) {
    TMainForm& form = Shown();
    const QString good = ImageFile(24);
    Dialogs.files.push_back(good);
    form.UserOptFMOpenBtn->click();
    ASSERT_EQ(Dialogs.Of(QStringLiteral("open")).size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].caption, T(421));
    // The empty `extra` shows that no folder was passed to the open box.
    EXPECT_EQ(Dialogs.calls[0].extra, QString()) << "no folder remembered yet";
    EXPECT_EQ(form.FUpgradeFile.size(), 32768);
    EXPECT_EQ(form.UserOptFMFileLabel->text(), good);
    // A sound image's description ends in its version, 2.4 for image 24.
    EXPECT_EQ(form.UserOptFMDescLabel->text(), QStringLiteral("T223 ... T2032.4"));
    EXPECT_TRUE(form.UserOptFMUpgradeBtn->isEnabled());
    EXPECT_FALSE(form.UserOptFMCancelBtn->isEnabled());
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T422... T35"));
    EXPECT_EQ(Dialogs.calls.size(), 1u) << "no box for a sound image";
    // The folder goes under [FOLDER] Upgrade and the file under [Folder] UpgradeFile, each read
    // back with the spelling the window writes.
    TIniFile ini = SettingsIni();
    EXPECT_EQ(ini.ReadString(QStringLiteral("FOLDER"), QStringLiteral("Upgrade"), QString()),
              QFileInfo(good).absolutePath());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Folder"), QStringLiteral("UpgradeFile"), QString()),
              good);

    // The box starts in the remembered folder; a cancelled box changes nothing.
    Dialogs.calls.clear();
    // No file is queued for the fake box, so this open is taken as cancelled.
    form.UserOptFMOpenBtn->click();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].extra, QFileInfo(good).absolutePath());
    EXPECT_EQ(form.FUpgradeFile.size(), 32768);

    // A damaged image drops the loaded one.
    Dialogs.calls.clear();
    Dialogs.files.push_back(ImageFile(25, true));
    form.UserOptFMOpenBtn->click();
    // A damaged image clears the loaded one, empties the file label and disables Upgrade. The
    // status ends in T36 instead of T35.
    EXPECT_TRUE(form.FUpgradeFile.isEmpty());
    EXPECT_EQ(form.UserOptFMFileLabel->text(), QString());
    EXPECT_EQ(form.UserOptFMDescLabel->text(), QStringLiteral("T223 ... T224"));
    EXPECT_FALSE(form.UserOptFMUpgradeBtn->isEnabled());
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T422... T36"));
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("T479\rT477"));
    // The last sound image stays remembered.
    EXPECT_EQ(SettingsIni().ReadString(QStringLiteral("Folder"), QStringLiteral("UpgradeFile"),
                                       QString()),
              good);
}

// For each case a settings file names the remembered image before the window is built, and
// start-up must load it, or fail to, with no box and no status text.
TEST_F(MainFirmware, RememberedImageLoadsSilentlyAtStartUp) {
    struct Case {
        const char* name;
        std::function<QString()> file;
        bool loaded;
    };
    const Case cases[] = {
        {"sound image", [] { return ImageFile(24); }, true},
        {"damaged since", [] { return ImageFile(24, true); }, false},
        {"gone", [] { return QStringLiteral("/no/such/kestra.img"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.file();
        // Written before Create, so the window reads it while starting.
        WriteSettings("[Folder]\nUpgradeFile=" + file.toUtf8() + "\n");
        TMainForm& form = Create();
        form.show();
        EXPECT_EQ(form.FUpgradeFile.size(), c.loaded ? 32768 : 0);
        EXPECT_EQ(form.UserOptFMUpgradeBtn->isEnabled(), c.loaded);
        EXPECT_EQ(form.UserOptFMFileLabel->text(), c.loaded ? file : QString());
        EXPECT_TRUE(Dialogs.calls.empty()) << "no message";
        EXPECT_TRUE(form.StatusLabel->text().isEmpty()) << "no status text";
        // The window is destroyed so the next case starts from its own settings.
        Form.reset();
    }
}

TEST_F(MainFirmware, LanguageSwitchResetsTheDescriptionOnly) {
    TMainForm& form = Loaded(ImageFile(24));
    ASSERT_GE(LangList.size(), 2u);
    // The second language is chosen from its menu item. The description falls back to the generic
    // T223 ... T224 text in that language, while the loaded image and the enabled Upgrade button
    // stay.
    form.MainMenuLangMenuItems[1]->trigger();
    ASSERT_EQ(LangIndex, 1);
    EXPECT_EQ(form.UserOptFMDescLabel->text(),
              LangText(223) + QStringLiteral(" ... ") + LangText(224));
    EXPECT_EQ(form.FUpgradeFile.size(), 32768);
    EXPECT_TRUE(form.UserOptFMUpgradeBtn->isEnabled());
}

// ------------------------------------------------------------------ upgrade

TEST_F(MainFirmware, UpgradeWithEverythingElseOff) {
    TMainForm& form = Loaded(ImageFile(24));
    int looks = 0;
    // Runs on every gauge change during the transfer and checks that Cancel is the only control on
    // and that every other listed control and menu is off.
    QObject::connect(form.UserOptFMGuage, &QProgressBar::valueChanged, &form, [&](int value) {
        ++looks;
        EXPECT_TRUE(form.FUpgrade);
        EXPECT_TRUE(form.UserOptFMCancelBtn->isEnabled());
        for (QWidget* w : OffDuringTransfer(form))
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        for (QAction* a : MenusOffDuringTransfer(form))
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        // The gauge counts bytes, 128 per block, so 100 * 128 is reached after block 100. At that
        // point closing the window is refused and the status line shows the running title.
        if (value == 100 * 128) {
            EXPECT_FALSE(form.close());
            EXPECT_TRUE(form.isVisible()) << "the window stays while the transfer runs";
            EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T338 ..."));
        }
    });
    form.UserOptFMUpgradeBtn->click();

    // One gauge change per block: 32768 bytes / 128 = 256 changes, matching the 256 distinct data
    // frames.
    EXPECT_EQ(looks, 256);
    EXPECT_EQ(DataFrames(), 256);
    EXPECT_TRUE(Det.firmwareExecuted());
    EXPECT_EQ(form.UserOptFMGuage->Progress(), 32768);
    EXPECT_EQ(form.UserOptFMGuage->MaxValue(), 32768);
    // The identity was read again: the new version is shown.
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T338... T35: T203 2.4"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusGreen);
    EXPECT_EQ(form.UserOptVersionLabel->text(), QStringLiteral("  FW = 2.4,    HW = 005"));
    EXPECT_TRUE(Dialogs.calls.empty());
    ExpectIdle(form);
    EXPECT_TRUE(form.close());
}

TEST_F(MainFirmware, WindowWorksWhileTheDetectorTakesTheNewFirmware) {
    TMainForm& form = Loaded(ImageFile(24));
    // The execute command's answer is held back by 400 ms, the 0.4 s named in the message below.
    Det.setFault(0x11, {sim::FaultKind::Delay, 1, 400, {}});
    // Timer ticks that come while the execute command waits for its answer.
    int ticks = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, &form, [&] {
        // Counts only ticks that arrive after the last block, while the upgrade is still running,
        // so the ticks come from the wait for the execute answer. At 10 ms, 3 ticks is well under
        // the 40 the wait could hold.
        if (form.FUpgrade && form.UserOptFMGuage->Progress() == 32768) ++ticks;
    });
    probe.start();
    form.UserOptFMUpgradeBtn->click();
    probe.stop();
    EXPECT_TRUE(Det.firmwareExecuted());
    EXPECT_GE(ticks, 3) << "the window stood still during the 0.4 s wait";
}

TEST_F(MainFirmware, EveryOutcomeEndsWithTheControlsBack) {
    struct Case {
        const char* name;
        // The image is returned rather than loaded, because some setUps also connect to the form's
        // gauge first.
        std::function<QString(MainFirmware&, TMainForm&)> setUp; // returns the image file
        QString statusLine;
        int blocks;                // data frames the detector received, -1: any number
        bool incompleteBox;        // the message that the firmware is incomplete
        QString firstBox;          // text of the first box, empty for none
        bool cancelAtOnce = false; // Cancel clicked as soon as the window works
    };
    // Returns a setUp that clicks Cancel when the gauge reaches `block` * 128 bytes, for example
    // 1280 for block 10, and then hands back image 24.
    auto cancelAtBlock = [](int block) {
        return [block](MainFirmware&, TMainForm& form) {
            QObject::connect(form.UserOptFMGuage, &QProgressBar::valueChanged, &form,
                             [&form, block](int v) {
                                 if (v == block * 128)
                                     QTest::mouseClick(form.UserOptFMCancelBtn, Qt::LeftButton);
                             });
            return ImageFile(24);
        };
    };
    const Case cases[] = {
        {"cancel after ten blocks", cancelAtBlock(10), QStringLiteral("T338... T483"), 10, true,
         QStringLiteral("T483")},
        {"cancel while the detector is checked",
         [](MainFirmware&, TMainForm&) { return ImageFile(24); }, QStringLiteral("T338... T483"), 0,
         false, QStringLiteral("T483"), true},
        {"failing block",
         [this](MainFirmware&, TMainForm&) {
             // A refusal is set for block 50; the case expects 51 distinct data frames, the status
             // ending in T36 and T466 before the incomplete box.
             Det.setFirmwareBlockFault(50, {sim::FaultKind::Refuse, -1, 0, {}});
             return ImageFile(24);
         },
         QStringLiteral("T338... T36"), 51, true, QStringLiteral("T466")},
        {"refused execute",
         [this](MainFirmware&, TMainForm&) {
             // All 256 blocks arrive, then the execute is refused, which still leaves the firmware
             // incomplete.
             Det.setFault(0x11, {sim::FaultKind::Refuse, -1, 0, {}});
             return ImageFile(24);
         },
         QStringLiteral("T338... T36"), 256, true, QStringLiteral("T484\rT485")},
        {"older image declined", [](MainFirmware&, TMainForm&) { return ImageFile(22); },
         QStringLiteral("T423... T36"), 0, false, QStringLiteral("T482\rT477")},
        {"image needs newer hardware",
         [](MainFirmware&, TMainForm&) { return ImageFile(24, false, 6); },
         QStringLiteral("T423... T36"), 0, false, QStringLiteral("T481\rT477")},
        {"another product",
         [this](MainFirmware&, TMainForm&) {
             sim::Identity id = Det.identity();
             id.pid = 2;
             Det.setIdentity(id);
             return ImageFile(24);
         },
         QStringLiteral("T423... T36"), 0, false, QStringLiteral("T474")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded supplies a shown window with no block pause. Its image is then replaced by the
        // one the case's setUp returns.
        TMainForm& form = Loaded(ImageFile(24)); // replaced below
        Dialogs.files.push_back(c.setUp(*this, form));
        form.UserOptFMOpenBtn->click();
        ASSERT_EQ(form.FUpgradeFile.size(), 32768);
        Dialogs.calls.clear();
        Det.clearFrames();

        // A zero-delay timer fires once the click runs the event loop. That happens while the
        // detector is checked and before any block, so no data frame and no start command are
        // sent.
        if (c.cancelAtOnce) // delivered while the detector is checked
            QTimer::singleShot(
                0, &form, [&form] { QTest::mouseClick(form.UserOptFMCancelBtn, Qt::LeftButton); });
        form.UserOptFMUpgradeBtn->click();

        EXPECT_EQ(form.StatusLabel->text(), c.statusLine);
        EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
        EXPECT_EQ(DataFrames(), c.blocks);
        EXPECT_FALSE(Det.firmwareExecuted());
        // When no block went out, the start command must be absent too.
        if (c.blocks == 0) {
            EXPECT_FALSE(Received(0x10)) << "no start command";
        }
        const auto boxes = Dialogs.Of(QStringLiteral("message"));
        // The expected box count is one for `firstBox` when it is set, plus one for the
        // incomplete-firmware message. The error box, when there is one, therefore comes first.
        ASSERT_EQ(boxes.size(), (c.firstBox.isEmpty() ? 0u : 1u) + (c.incompleteBox ? 1u : 0u));
        if (!c.firstBox.isEmpty()) {
            EXPECT_EQ(boxes[0].text, c.firstBox);
        }
        if (c.incompleteBox) {
            EXPECT_EQ(boxes.back().caption, T(338));
            EXPECT_EQ(boxes.back().text, QStringLiteral("T560\rT561"));
            EXPECT_EQ(boxes.back().icon, IDialogs::Icon::Warning);
        }
        ExpectIdle(form);
        EXPECT_TRUE(form.close());
        // Each case's changes are undone: window destroyed, faults cleared, block fault removed
        // with index -1, and identity set back, so "another product" and the refusals do not reach
        // the next case.
        Form.reset();
        Det.clearFaults();
        Det.setFirmwareBlockFault(-1, {});
        Det.setIdentity(sim::Identity{1, 5, 23});
    }
}

TEST_F(MainFirmware, TheVersionReadBackAfterTheExecuteDecidesTheOutcome) {
    // The transfer's own verdict is a success each time; then the identity read back says
    // whether the detector runs the image's 2.4.
    struct Case {
        const char* name;
        bool keepFirmware;   // the execute is acknowledged, 2.3 runs on
        bool silentIdentity; // no identity answer once the last block was sent
        QString statusLine;
        QColor background;
        QString box; // empty: none
        IDialogs::Icon icon;
        QString version; // the version label afterwards
    };
    // Three read-backs after a transfer that succeeds: the new version, the old version still
    // running, and no identity answer. The last two both put T562 in the status and the caption.
    const Case cases[] = {
        {"taken",
         false,
         false,
         QStringLiteral("T338... T35: T203 2.4"),
         kStatusGreen,
         {},
         IDialogs::Icon::None,
         QStringLiteral("  FW = 2.4,    HW = 005")},
        {"old firmware kept", true, false, QStringLiteral("T562... T36"), kStatusRed,
         QStringLiteral("T484\rT470"), IDialogs::Icon::Error,
         QStringLiteral("  FW = 2.3,    HW = 005")},
        {"no answer after the execute",
         false,
         true,
         QStringLiteral("T562... T36"),
         kStatusRed,
         QStringLiteral("T470"),
         IDialogs::Icon::Warning,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The identity and faults are reset at the top of each case, because the previous case's
        // upgrade may have changed the detector's version.
        Det.setIdentity(sim::Identity{1, 5, 23});
        Det.clearFaults();
        // When set, the execute is acknowledged but the detector goes on running 2.3.
        Det.setKeepFirmwareFault(c.keepFirmware);
        TMainForm& form = Shown();
        form.FBlockPause = 0;
        Dialogs.files.push_back(ImageFile(24));
        QTest::mouseClick(form.UserOptFMOpenBtn, Qt::LeftButton);
        ASSERT_EQ(form.FUpgradeFile.size(), 32768);
        const QString versionBefore = form.UserOptVersionLabel->text();
        Dialogs.calls.clear();
        if (c.silentIdentity)
            QObject::connect(form.UserOptFMGuage, &QProgressBar::valueChanged, &form,
                             [this](int v) {
                                 // At 32768 bytes the last block has gone out. Only from then on
                                 // is the identity command silenced, so the transfer itself is
                                 // unaffected and only the read-back fails.
                                 if (v == 32768)
                                     Det.setFault(0xA0, {sim::FaultKind::Silence, -1, 0, {}});
                             });
        QTest::mouseClick(form.UserOptFMUpgradeBtn, Qt::LeftButton);

        EXPECT_TRUE(Received(0x11)) << "the execute was sent";
        EXPECT_EQ(form.StatusLabel->text(), c.statusLine);
        EXPECT_EQ(Background(form.StatusLabel), c.background);
        EXPECT_EQ(form.UserOptVersionLabel->text(),
                  c.version.isEmpty() ? versionBefore : c.version);
        const auto boxes = Dialogs.Of(QStringLiteral("message"));
        ASSERT_EQ(boxes.size(), c.box.isEmpty() ? 0u : 1u) << "no incomplete-firmware box";
        if (!c.box.isEmpty()) {
            EXPECT_EQ(boxes[0].caption, T(562));
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(boxes[0].icon, c.icon);
        }
        ExpectIdle(form);
        EXPECT_TRUE(form.close());
        Form.reset();
    }
    // The keep-firmware flag and faults are cleared after the loop so they do not stay on the
    // detector once the test ends.
    Det.setKeepFirmwareFault(false);
    Det.clearFaults();
}

TEST_F(MainFirmware, PortThatCannotBeOpenedEndsTheUpgradeWithEverythingBack) {
    TMainForm& form = Loaded(ImageFile(24));
    // The port list is reset and a path that does not exist is added, so the upgrade meets a port
    // that cannot be opened.
    ResetUSBPorts();
    AddExtraPort(FRoot + QStringLiteral("/no-such-tty"));
    form.UserOptFMUpgradeBtn->click();
    // The general error display shows the port's own text; the line is not left busy.
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].caption, QString::fromLatin1(kAppTitle));
    EXPECT_TRUE(Dialogs.calls[0].text.contains(QStringLiteral("(Error: ")));
    EXPECT_EQ(form.StatusLabel->text(), QStringLiteral("T423... T460"));
    EXPECT_EQ(Background(form.StatusLabel), kStatusRed);
    // The serial line is left disabled after the failure, and the bracket is closed as after any
    // other outcome.
    EXPECT_FALSE(form.Link().RSCom.Enabled());
    ExpectIdle(form);
}

TEST_F(MainFirmware, OlderImageAskedAndConfirmed) {
    // An older image loads without complaint. The question comes only when the upgrade starts, and
    // a queued "yes" lets it go through to firmware 22.
    TMainForm& form = Loaded(ImageFile(22));
    Dialogs.questions.push_back(true);
    form.UserOptFMUpgradeBtn->click();
    const auto questions = Dialogs.Of(QStringLiteral("question"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].caption, T(102));
    EXPECT_EQ(questions[0].text, QStringLiteral("T482\rT101"));
    EXPECT_TRUE(Det.firmwareExecuted());
    EXPECT_EQ(Det.identity().sw, 22);
    EXPECT_EQ(form.UserOptVersionLabel->text(), QStringLiteral("  FW = 2.2,    HW = 005"));
}

// ------------------------------------------------------------------ pictures

TEST_F(MainFirmware, Pictures) {
    // English texts, as a technician sees them.
    TMainForm& form = Create();
    form.show();
    form.FBlockPause = 0;
    Dialogs.files.push_back(ImageFile(24));
    form.UserOptFMOpenBtn->click();
    QImage shot = form.grab().toImage();
    Keep(shot, "firmware-loaded.png");
    EXPECT_TRUE(form.UserOptFMDescLabel->text().endsWith(QStringLiteral("2.4")));
    EXPECT_FALSE(form.UserOptFMFileLabel->text().isEmpty());

    // A transfer stopped by a click on Cancel, and the message that follows it.
    QObject::connect(form.UserOptFMGuage, &QProgressBar::valueChanged, &form, [&form](int v) {
        // A picture at block 40, then a Cancel click at block 60 (7680 bytes).
        if (v == 40 * 128) Keep(form.grab().toImage(), "firmware-transfer.png");
        if (v == 60 * 128) QTest::mouseClick(form.UserOptFMCancelBtn, Qt::LeftButton);
    });
    Dialogs.calls.clear();
    form.UserOptFMUpgradeBtn->click();
    shot = form.grab().toImage();
    Keep(shot, "firmware-cancelled.png");
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    // Two boxes: the first for the cancel, the second the incomplete-firmware message, checked
    // here in English.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text,
              QStringLiteral("The firmware of the detector is incomplete.\r"
                             "Run the firmware upgrade again before the detector is used."));
    QMessageBox box(&form);
    box.setWindowTitle(boxes[1].caption);
    box.setTextFormat(Qt::PlainText);
    // The recorded text uses carriage returns between lines, and these become newlines for the
    // real message box built only for the picture.
    box.setText(QString(boxes[1].text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok);
    box.show();
    Keep(box.grab().toImage(), "firmware-incomplete-box.png");
    box.close();
    // 60 * 128 = 7680: the gauge stays where Cancel stopped it, and Upgrade is on again for a new
    // attempt.
    EXPECT_EQ(form.UserOptFMGuage->Progress(), 60 * 128) << "the gauge keeps its position";
    EXPECT_TRUE(form.UserOptFMUpgradeBtn->isEnabled());
}
