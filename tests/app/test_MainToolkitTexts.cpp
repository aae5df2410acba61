// The toolkit's own texts (the buttons of message boxes, the input box, the file dialog)
// follow the language chosen in the window, at start-up and on every change.

#include "MainFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

using MainToolkitTexts = MainFixture;

// Texts of the distribution's Qt translations.
const QString kKoreanCancel = QString::fromUtf8("\xEC\xB7\xA8\xEC\x86\x8C"); // 취소
const QString kGermanCancel = QStringLiteral("Abbrechen");

QString MessageBoxCancel() {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    return box.button(QMessageBox::Cancel)->text();
}

QString InputDialogCancel() {
    QInputDialog box;
    box.show(); // the buttons are made when the box is shown
    QString text;
    for (QDialogButtonBox* buttons : box.findChildren<QDialogButtonBox*>())
        if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) text = cancel->text();
    box.hide();
    return text;
}

} // namespace

TEST_F(MainToolkitTexts, FollowTheChosenLanguage) {
    WriteSettings("[SET]\nLANGUAGE=5\n"); // Korean
    TMainForm& form = Create();
    ASSERT_EQ(LangIndex, 5);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), kKoreanCancel);
    EXPECT_EQ(MessageBoxCancel(), kKoreanCancel);
    EXPECT_EQ(InputDialogCancel(), kKoreanCancel);

    form.MainMenuLangMenuItems[4]->trigger(); // German
    ASSERT_EQ(LangIndex, 4);
    EXPECT_EQ(MessageBoxCancel(), kGermanCancel);
    EXPECT_EQ(InputDialogCancel(), kGermanCancel);

    form.MainMenuLangMenuItems[0]->trigger(); // English: the toolkit's own texts
    ASSERT_EQ(LangIndex, 0);
    EXPECT_EQ(MessageBoxCancel(), QStringLiteral("Cancel"));
    EXPECT_EQ(InputDialogCancel(), QStringLiteral("Cancel"));
}
