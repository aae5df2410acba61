// The main window from the keyboard: every menu and item has an underlined letter of its own in
// every language, Alt and the letters open the windows of the Etc menu, Tab walks the settings
// and the buttons in the order they stand, and the edits are named after their captions. Keys
// go through the toolkit's key path (shortcuts first, then the focused widget).

#include "MainFixture.h"
#include "RxSpinEdit.h"
#include "TrafficMonitor.h"
#include "TrafficMonitorEntry.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTest>

namespace {

class MainKeyboard : public MainFixture {
  protected:
    TMainForm& Shown() {
        TMainForm& form = Create();
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }
};

// The underlined letter of a menu text (the character after a single "&"), upper case, or a
// null character when there is none; `count` is how many single "&" the text holds.
QChar MnemonicOf(const QString& text, int* count = nullptr) {
    QChar letter;
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        ++n;
        if (i + 1 < text.size() && letter.isNull()) letter = text[i + 1].toUpper();
    }
    if (count) *count = n;
    return letter;
}

Qt::Key KeyOf(QChar c) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return Qt::Key(Qt::Key_0 + (c.unicode() - '0'));
    return Qt::Key(Qt::Key_A + (c.unicode() - 'A'));
}

// Every entry of a menu group has exactly one letter, A to Z or 0 to 9, none twice.
void ExpectOwnLetters(const QList<QAction*>& actions, const QString& where) {
    QSet<QChar> seen;
    for (const QAction* a : actions) {
        if (a->isSeparator() || a->text().isEmpty()) continue;
        SCOPED_TRACE((where + QStringLiteral(": ") + a->text()).toStdString());
        int count = 0;
        const QChar letter = MnemonicOf(a->text(), &count);
        EXPECT_EQ(count, 1);
        EXPECT_TRUE((letter >= QLatin1Char('A') && letter <= QLatin1Char('Z')) ||
                    (letter >= QLatin1Char('0') && letter <= QLatin1Char('9')));
        EXPECT_FALSE(seen.contains(letter)) << "letter used twice";
        seen.insert(letter);
    }
}

TEST_F(MainKeyboard, EveryMenuAndItemHasALetterOfItsOwnInEveryLanguage) {
    TMainForm& form = Shown();
    // English, Italian, French, Spanish, German, Korean, and back to English.
    for (int k : {0, 1, 2, 3, 4, 5, 0}) {
        SCOPED_TRACE(k);
        form.MainMenuLangMenuItems[k]->trigger();
        ExpectOwnLetters(form.menuBar()->actions(), QStringLiteral("menu bar"));
        for (QAction* top : form.menuBar()->actions())
            if (top->menu()) ExpectOwnLetters(top->menu()->actions(), top->text());
    }
    // The Korean texts have no letter A to Z: it stands after them, as Korean menus show it.
    form.MainMenuLangMenuItems[5]->trigger();
    EXPECT_TRUE(form.MainMenuExitMenu->text().startsWith(LangText(28) + QStringLiteral("(&")))
        << form.MainMenuExitMenu->text().toStdString();
    form.MainMenuLangMenuItems[0]->trigger();
    // English: the letters stand where the words begin.
    EXPECT_EQ(form.MainMenuExitMenu->text(), QStringLiteral("&Exit"));
    EXPECT_EQ(form.MainMenuEtcPortResetMenu->text(), QStringLiteral("&Port Reset"));
}

TEST_F(MainKeyboard, AltAndTheLettersOpenTheTrafficMonitor) {
    TMainForm& form = Shown();
    const QChar etc = MnemonicOf(form.MainMenuEtcMenu->title());
    const QChar item = MnemonicOf(form.Traffic().MenuItem()->text());
    ASSERT_FALSE(etc.isNull());
    ASSERT_FALSE(item.isNull());
    QTest::keyClick(&form, KeyOf(etc), Qt::AltModifier);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_EQ(popup, form.MainMenuEtcMenu);
    QTest::keyClick(popup, KeyOf(item));
    QTRY_VERIFY(form.Traffic().Monitor() && form.Traffic().Monitor()->isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Esc closes the monitor again.
    TTrafficMonitor* monitor = form.Traffic().Monitor();
    // The main window takes the activation back when the menu closes; then the monitor is
    // brought to the front, as a click on it would.
    QTest::qWait(50);
    monitor->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), monitor);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : monitor,
                    Qt::Key_Escape);
    EXPECT_FALSE(monitor->isVisible());
}

TEST_F(MainKeyboard, AltAndTheLettersChooseALanguage) {
    TMainForm& form = Shown();
    QTest::keyClick(&form, KeyOf(MnemonicOf(form.MainMenuLangMenu->title())), Qt::AltModifier);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_EQ(popup, form.MainMenuLangMenu);
    // The German item (the fifth language of the list).
    QTest::keyClick(popup, KeyOf(MnemonicOf(form.MainMenuLangMenuItems[4]->text())));
    EXPECT_EQ(LangIndex, 4);
    EXPECT_EQ(LangText(28), QStringLiteral("Beenden"));
}

// The widget that holds the focus, or the spin edit or combo box whose inner edit holds it.
QWidget* Focused() {
    QWidget* w = QApplication::focusWidget();
    while (w && w->parentWidget() &&
           (qobject_cast<QLineEdit*>(w) && !w->objectName().startsWith(QStringLiteral("UserOpt"))))
        w = w->parentWidget();
    return w;
}

TEST_F(MainKeyboard, TabWalksTheSettingsAndTheButtonsInTheirOrder) {
    TMainForm& form = Shown();
    form.UserOptHighAlarmSpin->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(Focused(), form.UserOptHighAlarmSpin);
    // Down the settings rows, then the device buttons row by row, then the firmware panel's
    // open button (Upgrade and Cancel are off until a file is chosen).
    const QList<QWidget*> expected = {form.UserOptLowAlarmSpin,     form.UserOptCalIntervalSpin,
                                      form.UserOptBumpIntervalSpin, form.UserOptTestIntervalSpin,
                                      form.UserOptIDEdit,           form.UserOptDispCombo,
                                      form.UserOptHideBumpLEDCheck, form.UserOptManulSelfTestCheck,
                                      form.UserOptReadDeviceBtn,    form.UserOptWriteDeviceBtn,
                                      form.UserOptLogSaveBtn,       form.UserOptCalBtn,
                                      form.UserOptFMOpenBtn};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(Focused(), next) << "expected " << next->objectName().toStdString() << ", got "
                                   << (Focused() ? Focused()->objectName().toStdString() : "none");
    }
}

TEST_F(MainKeyboard, EditsAreNamedAfterTheirCaptions) {
    TMainForm& form = Shown();
    // The captions' text numbers of the configuration display.
    const std::pair<QWidget*, int> named[] = {
        {form.UserOptHighAlarmSpin, 207},    {form.UserOptLowAlarmSpin, 208},
        {form.UserOptCalIntervalSpin, 209},  {form.UserOptBumpIntervalSpin, 210},
        {form.UserOptTestIntervalSpin, 212}, {form.UserOptIDEdit, 211},
        {form.UserOptDispCombo, 31}};
    for (int k : {0, 4}) {
        form.MainMenuLangMenuItems[k]->trigger();
        for (const auto& [control, text] : named) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_FALSE(LangText(text).isEmpty());
            EXPECT_EQ(control->accessibleName(), LangText(text));
        }
    }
}

} // namespace
