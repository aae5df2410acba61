// Captions of the main window from the language texts, the language menu and the font item.

#include "Label3DBorder.h"
#include "MainFixture.h"
#include "Mnemonics.h"
#include "ShippedLanguage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

// Builds the caption a numbered language file yields for text number n when written with the
// prefix "T"; for example, T(218) is "T218".
QString T(int n) {
    return QStringLiteral("T%1").arg(n);
}

// Every caption of the window and the language text it shows ("  " + text for the
// caption labels of the work area).
struct Caption {
    // Object name of the component, looked up with findChild on the main window.
    const char* name;
    // Number of the language text the caption shows; several components may share one number, as
    // both life labels show text 2.
    int text;
    // When true, the expected caption is two spaces followed by the text.
    bool blanks;
};

const Caption kCaptions[] = {
    {"MainMenuExitMenu", 28, false},
    {"MainMenuLangMenu", 29, false},
    {"MainMenuLangFontMenu", 57, false},
    {"MainMenuFuncMenu", 62, false},
    {"MainMenuFuncGasReadingMenu", 244, false},
    {"MainMenuFuncChangeSpangasMenu", 289, false},
    {"MainMenuEtcMenu", 65, false},
    {"MainMenuEtcPortResetMenu", 66, false},
    {"UserOptLabel2", 288, true},
    {"UserOptLabel3", 204, true},
    {"UserOptLabel4", 205, true},
    {"UserOptLabel5", 206, true},
    {"UserOptLabel6", 207, true},
    {"UserOptLabel7", 208, true},
    {"UserOptLabel8", 209, true},
    {"UserOptLabel9", 210, true},
    {"UserOptLabel10", 212, true},
    {"UserOptLabel11", 211, true},
    {"UserOptLabel12", 31, true},
    {"UserOptLifeLabel1", 2, false},
    {"UserOptLifeLabel2", 2, false},
    {"UserOptLifeLabel3", 3, false},
    {"UserOptHideBumpLEDCheck", 216, false},
    {"UserOptManulSelfTestCheck", 290, false},
    {"UserOptReadDeviceBtn", 218, false},
    {"UserOptWriteDeviceBtn", 220, false},
    {"UserOptLogSaveBtn", 221, false},
    {"UserOptCalBtn", 222, false},
    {"UserOptFMUpgradeBtn", 225, false},
    {"UserOptFMCancelBtn", 4, false},
    {"FactoryOptUnitLabel2", 11, false},
    {"FactoryOptUnitLabel2_1", 12, false},
    {"FactoryOptUnitLabel2_2", 13, false},
    {"FactoryOptUnitLabel2_3", 10, false},
    {"FactoryOptUnitLabel2_4", 14, false},
    {"FactoryOptTurnOffBtn", 242, false},
    {"FactoryOptLogResetBtn", 243, false},
    {"FactoryOptUnitLabel1_1", 229, false},
    {"FactoryOptUnitLabel1_2", 237, false},
    {"FactoryOptUnitLabel1_3", 239, false},
};

// The caption of a named component of the window, whatever its kind (menus and items as they
// read, without their mnemonic marker).
QString CaptionOf(TMainForm& form, const char* name) {
    // findChild tries menus, then actions, then buttons (push buttons and check boxes alike), then
    // labels, and the first kind that matches wins; only menu titles and action texts have their
    // mnemonic marker stripped.
    const QString n = QLatin1String(name);
    if (auto* menu = form.findChild<QMenu*>(n)) return WithoutMnemonic(menu->title());
    if (auto* action = form.findChild<QAction*>(n)) return WithoutMnemonic(action->text());
    if (auto* button = form.findChild<QAbstractButton*>(n)) return button->text();
    if (auto* label = form.findChild<QLabel*>(n)) return label->text();
    // ADD_FAILURE lets the test go on, and the empty result also fails the caller's comparison.
    ADD_FAILURE() << "no component " << name;
    return {};
}

class MainLanguage : public MainFixture {
  protected:
    // Replaces a language's data file with "N=T<N>" lines (and names for the menu).
    void WriteNumberedLanguage(const QString& file, const QString& prefix) {
        // With the prefix "G", text 218 becomes the line "218=G218" and the menu name of the
        // fourth language becomes "L4=GLang4".
        QByteArray text;
        for (int n = 1; n <= kLangTextCount; ++n)
            text += QByteArray::number(n) + '=' + prefix.toUtf8() + QByteArray::number(n) + "\r\n";
        for (int k = 1; k <= 6; ++k)
            text += "L" + QByteArray::number(k) + '=' + prefix.toUtf8() + "Lang" +
                    QByteArray::number(k) + "\r\n";
        // Truncate replaces whatever the fixture put in that file; the path is the Language folder
        // under FStart.
        QFile f(FStart + QStringLiteral("/Language/") + file + QStringLiteral(".DAT"));
        // An ASSERT failure here returns only from this helper, not from the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
};

TEST_F(MainLanguage, EveryCaptionComesFromItsLanguageText) {
    // The file has to be written before Create, because the form reads its texts when it is built.
    WriteNumberedLanguage(QStringLiteral("ENGLISH"), QStringLiteral("T"));
    TMainForm& form = Create();
    for (const Caption& c : kCaptions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptionOf(form, c.name),
                  (c.blanks ? QStringLiteral("  ") : QString()) + T(c.text));
    }
    // The firmware description joins text 223 and text 224 with " ... " between them.
    EXPECT_EQ(form.UserOptFMDescLabel->text(), QStringLiteral("T223 ... T224"));
    // The display combo holds exactly three entries, filled from texts 213 to 215 in order.
    ASSERT_EQ(form.UserOptDispCombo->count(), 3);
    EXPECT_EQ(form.UserOptDispCombo->itemText(0), T(213));
    EXPECT_EQ(form.UserOptDispCombo->itemText(1), T(214));
    EXPECT_EQ(form.UserOptDispCombo->itemText(2), T(215));
    // The language menu names every language in the current language.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(WithoutMnemonic(form.MainMenuLangMenuItems[k]->text()),
                  QStringLiteral("TLang%1").arg(k + 1));
    // The window takes the language's font.
    EXPECT_EQ(form.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(form.font().pointSize(), 10);
}

// No data file in any folder: the English texts built into the program, never empty
// captions, and one box that says so.
TEST_F(MainLanguage, MissingDataFileShowsTheBuiltInEnglishWithOneNotice) {
    // Removing the whole Language folder leaves no data file for any language.
    QDir(FStart + QStringLiteral("/Language")).removeRecursively();
    const QMap<int, QString> english = ShippedTexts(QStringLiteral("ENGLISH"));
    TMainForm& form = Create();
    // Without data files, LangList keeps only the single built-in entry.
    ASSERT_EQ(LangList.size(), 1u);
    for (const Caption& c : kCaptions) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(english.value(c.text).isEmpty());
        EXPECT_EQ(CaptionOf(form, c.name),
                  (c.blanks ? QStringLiteral("  ") : QString()) + english.value(c.text));
    }
    // Key -1 of the built-in texts is the language's own name as it appears in the menu.
    EXPECT_EQ(WithoutMnemonic(form.MainMenuLangMenuItems[0]->text()), english.value(-1));
    // The items of the languages that were not loaded stay hidden.
    EXPECT_FALSE(form.MainMenuLangMenuItems[1]->isVisible());
    // Many captions fall back to built-in texts, yet the user sees only one warning box.
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Warning);
    // The notice starts with text 245, a colon and the name of the missing file.
    EXPECT_TRUE(
        Dialogs.calls[0].text.startsWith(english.value(245) + QStringLiteral(": ENGLISH.DAT")))
        << Dialogs.calls[0].text.toStdString();
}

TEST_F(MainLanguage, ChoosingTheCheckedLanguageDoesNothing) {
    WriteNumberedLanguage(QStringLiteral("ENGLISH"), QStringLiteral("E"));
    TMainForm& form = Create();
    // This changes only the in-memory text, so a reload from the file would turn it back into
    // "E218".
    SetLangText(218, QStringLiteral("kept"));
    form.MainMenuLangMenuItems[0]->trigger();
    EXPECT_TRUE(form.MainMenuLangMenuItems[0]->isChecked());
    // Choosing the current language writes no settings file.
    EXPECT_FALSE(QFile::exists(SettingsPath()));
    EXPECT_EQ(LangText(218), QStringLiteral("kept")); // not loaded again
    EXPECT_EQ(LangIndex, 0);
}

TEST_F(MainLanguage, ChoosingAnotherLanguageStoresItAndChangesTheCaptions) {
    WriteNumberedLanguage(QStringLiteral("ENGLISH"), QStringLiteral("E"));
    WriteNumberedLanguage(QStringLiteral("GERMAN"), QStringLiteral("G"));
    TMainForm& form = Create();
    form.show();
    ConfigView view;
    // Display entry 2 is chosen first, so the test can check that the combo selects it again after
    // the language change refills the list.
    view.dispEntry = 2;
    form.ShowConfig(view);
    // Item 4 is German, the fifth language of the list.
    form.MainMenuLangMenuItems[4]->trigger();
    EXPECT_EQ(LangIndex, 4);
    EXPECT_TRUE(form.MainMenuLangMenuItems[4]->isChecked());
    EXPECT_FALSE(form.MainMenuLangMenuItems[0]->isChecked());
    // The settings store the language index as text under [SET] LANGUAGE.
    EXPECT_EQ(
        TIniFile(SettingsPath()).ReadString(QStringLiteral("SET"), QStringLiteral("LANGUAGE"), {}),
        QStringLiteral("4"));
    EXPECT_EQ(form.UserOptReadDeviceBtn->text(), QStringLiteral("G218"));
    EXPECT_EQ(WithoutMnemonic(form.MainMenuLangMenuItems[0]->text()), QStringLiteral("GLang1"));
    // The chosen display entry survives the refilled list.
    EXPECT_EQ(form.UserOptDispCombo->itemText(2), QStringLiteral("G215"));
    EXPECT_EQ(form.UserOptDispCombo->currentIndex(), 2);
}

TEST_F(MainLanguage, RefusedLanguageWriteKeepsTheLanguageAndItsCheck) {
    TMainForm& form = Create();
    // A directory at the settings file's path keeps the file from being opened for writing.
    ASSERT_TRUE(QDir().mkpath(SettingsPath())); // every settings write fails
    form.MainMenuLangMenuItems[2]->trigger();
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    EXPECT_EQ(Dialogs.calls[0].icon, IDialogs::Icon::Error);
    EXPECT_TRUE(Dialogs.calls[0].text.startsWith(QStringLiteral("Unable to write to ")));
    // After the failed write, the index and the checked item stay on English, and the chosen item
    // stays unchecked.
    EXPECT_EQ(LangIndex, 0);
    EXPECT_TRUE(form.MainMenuLangMenuItems[0]->isChecked());
    EXPECT_FALSE(form.MainMenuLangMenuItems[2]->isChecked());
}

TEST_F(MainLanguage, FontChoiceRewritesOnlyTheCurrentLanguagesLine) {
    // LANGUAGE=1 makes Italian current before the form is built, so LangList[1] is the entry whose
    // font changes.
    WriteSettings("[SET]\nLANGUAGE=1\n");
    TMainForm& form = Create();
    const QStringList before =
        QString::fromUtf8(testsupport::readFile(LangListPath())).split(QLatin1Char('\n'));

    // A queued nullopt makes the next font dialog act as if it was cancelled.
    Dialogs.fonts.push_back(std::nullopt); // cancelled: nothing changes
    form.MainMenuLangFontMenu->trigger();
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(LangListPath())).split(QLatin1Char('\n')),
              before);

    Dialogs.fonts.push_back(std::make_pair(QStringLiteral("DejaVu Serif"), 12));
    form.MainMenuLangFontMenu->trigger();
    // The cancelled dialog is recorded too, so the second call is at index 1.
    ASSERT_EQ(Dialogs.calls.size(), 2u);
    // The box was preset with the window's font.
    EXPECT_EQ(Dialogs.calls[1].kind, QStringLiteral("font"));
    // For a font dialog, caption records the preset family and extra records the preset point
    // size.
    EXPECT_EQ(Dialogs.calls[1].caption, QStringLiteral("Arial"));
    EXPECT_EQ(Dialogs.calls[1].extra, QStringLiteral("10"));
    EXPECT_EQ(form.font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.font().pointSize(), 12);
    EXPECT_EQ(LangList[1].mFont, QStringLiteral("DejaVu Serif"));

    const QStringList after =
        QString::fromUtf8(testsupport::readFile(LangListPath())).split(QLatin1Char('\n'));
    // The font change must not add or drop any line of the language list.
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        // LangList index 1 is stored on the line whose key is "2", so the keys count from 1; the
        // new line is name, family, size, and the last field left as it was.
        if (before[i].startsWith(QStringLiteral("2=")))
            EXPECT_EQ(after[i].trimmed(), QStringLiteral("2=ITALIAN,DejaVu Serif,12,1"));
        else
            EXPECT_EQ(after[i], before[i]);
    }
    // Controls that follow the window's font change with it; the maker's text does not.
    EXPECT_EQ(form.UserOptReadDeviceBtn->font().family(), QStringLiteral("DejaVu Serif"));
    // CustomerLabel has a font of its own, so it does not follow the window's font.
    EXPECT_EQ(form.CustomerLabel->font().family(), QStringLiteral("Arial"));
}

} // namespace
