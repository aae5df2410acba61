// The start-up text window against the virtual detector, with the shipped English texts:
// the text shown, read again, typed and written with its read-back, refused before anything
// is sent, and a detector that keeps another text. With KESTRA_SHOTS set to a folder its
// picture is saved there.

#include "DetectorPort.h"
#include "FakeDialogs.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"
#include "StartTextDlg.h"
#include "TestSupport.h"
#include "USBtoUART.h"
#include "WriteVerify.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::toHex;

namespace {

// Fixture: DetectorPort runs the virtual detector, settings and the shipped English texts load
// from the source folder, and the window is prepared with "KESTRA" and shown; TearDown closes
// Link's port.
class StartTextWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Port.started);
        LastComPort = 0;
        SetDataFolder(testsupport::freshTempDir() + QStringLiteral("/config"));
        SetStartFolder(QStringLiteral(SGD_SOURCE_DIR));
        LoadSettingsCore();
        // LangIndex is set only if an ENGLISH entry exists; the assertion on ApplyLanguageTexts
        // follows.
        for (size_t i = 0; i < LangList.size(); ++i)
            if (LangList[i].mFile == QStringLiteral("ENGLISH")) LangIndex = static_cast<int>(i);
        ASSERT_TRUE(ApplyLanguageTexts());
        Window.Prepare(QStringLiteral("KESTRA"));
        Window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    }
    void TearDown() override { Link.ComClose(); }

    // Replaces the edit's text by typing, as the user does.
    void Type(const QString& text) {
        // Ctrl+A and Backspace empty the edit first, so the typed text replaces what was there.
        Window.TextEdit->setFocus();
        QTest::keyClick(Window.TextEdit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Window.TextEdit, Qt::Key_Backspace);
        for (const QChar c : text) {
            // ASCII characters go through keyClick as chars; any other character is sent as a key
            // event carrying only its text, the way a keyboard layout delivers it.
            if (c.unicode() < 0x80)
                QTest::keyClick(Window.TextEdit, static_cast<char>(c.unicode()));
            else // a key with a character beyond ASCII, as a keyboard layout sends it
                QTest::sendKeyEvent(QTest::Click, Window.TextEdit, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
        }
    }
    // Hex of the sixteen unit-block bytes holding the start-up text; the HELLO test below writes
    // the same range.
    std::string Logo() const {
        const auto unit = Port.det.unitBlock();
        return toHex({unit.begin() + 67, unit.begin() + 83});
    }
    void Keep(const char* name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(Window.grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
    }

    DetectorPort Port;
    TComSGD Link;
    TFakeDialogs Dialogs;
    // Declared after Link and Dialogs, which it refers to, so they are built before it and
    // destroyed after it.
    TStartTextDlg Window{Link, Dialogs};
};

} // namespace

TEST_F(StartTextWindow, TypedTextIsWrittenAndReadBack) {
    EXPECT_EQ(Window.windowTitle(), QStringLiteral("Start-up Text"));
    EXPECT_EQ(Window.TextEdit->text(), QStringLiteral("KESTRA"));
    std::vector<QString> known;
    // Collects each text the window reports through Known, after a write or a read.
    QObject::connect(&Window, &TStartTextDlg::Known, [&](const QString& t) { known.push_back(t); });

    Type(QStringLiteral("ACME"));
    QTest::mouseClick(Window.WriteBtn, Qt::LeftButton);
    EXPECT_EQ(Window.LastStatus(), 0);
    EXPECT_EQ(Window.ResultLabel->text(), LangText(78));
    // "ACME" followed by zeros filling all sixteen bytes.
    EXPECT_EQ(Logo(), "41 43 4D 45 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(known, (std::vector<QString>{QStringLiteral("ACME")}));
    Keep("starttext-written.png");

    // Typing stops at 16 characters, as the detector holds no more.
    Type(QStringLiteral("ABCDEFGHIJKLMNOPQRS"));
    // Of the 19 characters typed, only the first 16 are taken.
    EXPECT_EQ(Window.TextEdit->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));

    // Read: what the detector holds now.
    auto unit = Port.det.unitBlock();
    const char hello[] = "HELLO";
    // The range is zeroed before HELLO is copied in, so nothing of the earlier text is left
    // behind.
    std::fill(unit.begin() + 67, unit.begin() + 83, 0);
    std::copy(hello, hello + 5, unit.begin() + 67);
    Port.det.setUnitBlock(unit);
    QTest::mouseClick(Window.ReadBtn, Qt::LeftButton);
    EXPECT_EQ(Window.TextEdit->text(), QStringLiteral("HELLO"));
    EXPECT_EQ(known.back(), QStringLiteral("HELLO"));
}

TEST_F(StartTextWindow, RefusedTextSendsNothing) {
    // Clearing the frames means the empty check below covers only this write.
    Port.det.clearFrames();
    // The euro sign is outside ASCII, so the text is refused with message 77 under caption 72.
    Type(QString::fromUtf8("5 €"));
    QTest::mouseClick(Window.WriteBtn, Qt::LeftButton);
    const auto boxes = Dialogs.Of(QStringLiteral("message"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, LangText(72));
    EXPECT_EQ(boxes[0].text, LangText(77));
    EXPECT_TRUE(Port.det.frames().empty());
    EXPECT_EQ(Logo(), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(StartTextWindow, DetectorKeepingAnotherTextAndNoDetector) {
    // The detector stores a text different from the one written, so the read-back gives "CCME" and
    // the status is kVerifyMismatch.
    Port.det.setWrongStoreFault(sim::WrongStoreFault{false, 67, 0x02, 1});
    Type(QStringLiteral("ACME"));
    QTest::mouseClick(Window.WriteBtn, Qt::LeftButton);
    EXPECT_EQ(Window.LastStatus(), kVerifyMismatch);
    EXPECT_EQ(Window.ResultLabel->text(), LangText(79) + QStringLiteral(" \"CCME\""));
    Keep("starttext-mismatch.png");

    // With the detector taken away, Read fails: the status is nonzero, the result starts with text
    // 72, and the edit keeps what was typed.
    Port.det.takeAway();
    QTest::mouseClick(Window.ReadBtn, Qt::LeftButton);
    EXPECT_NE(Window.LastStatus(), 0);
    EXPECT_TRUE(Window.ResultLabel->text().startsWith(LangText(72)))
        << Window.ResultLabel->text().toStdString();
    EXPECT_EQ(Window.TextEdit->text(), QStringLiteral("ACME")) << "the text typed stays";
}
