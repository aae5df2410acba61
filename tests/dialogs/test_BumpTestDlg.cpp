// The bump test window against the virtual detector with short seconds, driven by clicks as
// a user's hand gives them: the inputs, a pass with its stamp and certificate, a fail at the
// limit, Cancel taking its click during the run, and the close refused while a run goes on.
// With KESTRA_SHOTS set the window is saved waiting for gas, passed and failed.
#include "BumpTestDlg.h"
#include "CalDialogFixture.h"
#include "Label3DBorder.h"
#include "RxSpinEdit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>

using namespace std::chrono_literals;

namespace {

// Opens the bump test window on the shipped English texts, so results and prompts are compared
// with LangText and the unit with its English word "ppm".
class BumpTestDlgTest : public CalDialogFixture {
  protected:
    void SetUp() override {
        CalDialogFixture::SetUp();
        UseLanguage(QStringLiteral("ENGLISH"));
    }
    static BumpTimings Short() {
        BumpTimings t;
        // Each run second lasts 50 ms here, so the 3000 ms limits are far longer than any run
        // these tests wait for.
        t.period = 50ms; // one second of the run
        t.limit = 3000ms;
        t.clearLimit = 3000ms;
        t.connectTimeout = 2.0f;
        return t;
    }
    // ASSERT macros only work in functions returning void, so the exposure check is an EXPECT.
    // Prepare takes the configuration decoded from the virtual detector's unit and gas blocks, as
    // the main window would.
    std::unique_ptr<TBumpTestDlg> Open() {
        auto dlg = std::make_unique<TBumpTestDlg>(Link, Dialogs, nullptr, Short());
        dlg->Prepare(Config());
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg;
    }
    static void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    // The record lives under DataHome, the folder SetUp exports as XDG_DATA_HOME; the cancel test
    // expects it empty when no result was stored.
    QString Record() const {
        return QString::fromUtf8(
            testsupport::readFile(DataHome + QStringLiteral("/TARVISK/bumptests.csv")));
    }
};

} // namespace

TEST_F(BumpTestDlgTest, IdleWindowShowsTheInputs) {
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), LangText(109));
    EXPECT_TRUE(dlg->SpanGasCheck->isChecked());
    EXPECT_FALSE(dlg->GasSpin->isEnabled()) << "the span gas is the detector's";
    EXPECT_DOUBLE_EQ(dlg->GasSpin->Value(), 25.0);
    EXPECT_EQ(dlg->GasUnitLabel->text(), QStringLiteral("ppm"));
    // Defaults of a fresh window: 60 for the limit, 50 for the tolerance.
    EXPECT_EQ(dlg->LimitSpin->value(), 60);
    EXPECT_EQ(dlg->ToleranceSpin->value(), 50);
    EXPECT_TRUE(dlg->StartBtn->isEnabled());
    EXPECT_FALSE(dlg->CancelBtn->isEnabled());
    EXPECT_FALSE(dlg->CertificateBtn->isEnabled());
    // Unticking the span gas box hands the gas value to the user, so the spin box turns on.
    Click(dlg->SpanGasCheck);
    EXPECT_TRUE(dlg->GasSpin->isEnabled());
}

TEST_F(BumpTestDlgTest, PassShowsTheResultTheStampAndWritesTheCertificate) {
    // 25.0 ppm on the sensor after 400 ms, risen over 200 ms, held 2.5 s, then gone.
    Det.bumpGas(250, 400, 200, 2500, 200);
    auto dlg = Open();
    Click(dlg->StartBtn);
    EXPECT_FALSE(dlg->StartBtn->isEnabled());
    EXPECT_TRUE(dlg->CancelBtn->isEnabled());
    EXPECT_FALSE(dlg->CloseBtn->isEnabled());
    EXPECT_FALSE(dlg->LimitSpin->isEnabled());
    // The value label starts with "-" until the first reading arrives, so this waits for the run
    // to be reading the sensor.
    ASSERT_TRUE(WaitFor([&] { return !dlg->ValueLabel->text().startsWith(QStringLiteral("-")); }));
    EXPECT_EQ(dlg->PromptLabel->text(), LangText(116));
    Keep(dlg->grab().toImage(), "bump_waiting.png");

    ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }));
    EXPECT_EQ(dlg->ResultLabel->text(), LangText(119));
    EXPECT_EQ(Background(dlg->ResultLabel), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(dlg->ReasonLabel->text(), LangText(141));
    EXPECT_TRUE(dlg->StampLabel->text().startsWith(LangText(124) + QStringLiteral(": ")));
    EXPECT_TRUE(dlg->WarningLabel->text().isEmpty()) << dlg->WarningLabel->text().toStdString();
    EXPECT_EQ(dlg->PromptLabel->text(), LangText(118));
    // A pass sends the "46 00 44" frame once and never "45 00 47"; the limit test below checks the
    // reverse for a fail.
    EXPECT_EQ(Count("46 00 44"), 1);
    EXPECT_EQ(Count("45 00 47"), 0);
    EXPECT_TRUE(Record().contains(QStringLiteral(",PASS,alarm,0,")));
    EXPECT_TRUE(dlg->StartBtn->isEnabled());
    EXPECT_TRUE(dlg->CloseBtn->isEnabled());
    ASSERT_TRUE(dlg->CertificateBtn->isEnabled());
    Keep(dlg->grab().toImage(), "bump_passed.png");

    const QString pdf = testsupport::freshTempDir() + QStringLiteral("/bump.pdf");
    // The fake dialogs answer the coming save dialog with this path, so the certificate is written
    // there without a real file picker.
    Dialogs.files.push_back(pdf);
    Click(dlg->CertificateBtn);
    const QByteArray bytes = testsupport::readFile(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    EXPECT_GT(bytes.size(), 2000);
    const auto saves = Dialogs.Of(QStringLiteral("save"));
    ASSERT_EQ(saves.size(), 1u);
    // The suggested file name starts with the detector's serial number and "_BUMP_".
    EXPECT_TRUE(saves[0].text.startsWith(QStringLiteral("KS12345678_BUMP_")));
}

TEST_F(BumpTestDlgTest, NoAlarmFailsAtTheLimit) {
    auto dlg = Open();
    // 20 run seconds of 50 ms each give 1000 ms, well under WaitFor's 15 s, with no gas queued, so
    // no alarm comes.
    dlg->LimitSpin->setValue(20); // one second of 50 ms
    Click(dlg->StartBtn);
    ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }));
    EXPECT_EQ(dlg->ResultLabel->text(), LangText(120));
    EXPECT_EQ(Background(dlg->ResultLabel), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(dlg->ReasonLabel->text(), LangText(121));
    EXPECT_EQ(Count("45 00 47"), 1);
    EXPECT_EQ(Count("46 00 44"), 0);
    EXPECT_TRUE(Record().contains(QStringLiteral(",FAIL,no alarm,")));
    Keep(dlg->grab().toImage(), "bump_failed.png");
}

TEST_F(BumpTestDlgTest, CancelTakesItsClickDuringTheRunAndNothingIsRecorded) {
    auto dlg = Open();
    Click(dlg->StartBtn);
    ASSERT_TRUE(WaitFor([&] { return !dlg->ValueLabel->text().startsWith(QStringLiteral("-")); }));
    ASSERT_TRUE(dlg->Running());
    Click(dlg->CancelBtn);
    // A 3 s bound: Cancel must end the run while it is still waiting for gas, not at the limit.
    ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }, 3000)) << "the click was not taken";
    EXPECT_TRUE(dlg->Test()->Cancelled());
    EXPECT_EQ(dlg->ResultLabel->text(), QString());
    EXPECT_EQ(dlg->ReasonLabel->text(), LangText(128));
    EXPECT_EQ(Count("45 00 47"), 0);
    EXPECT_EQ(Count("46 00 44"), 0);
    // The session ends with "E3 00 A1" even when cancelled, and neither result frame is sent.
    EXPECT_EQ(testsupport::toHex(Det.frames().back()), "E3 00 A1");
    EXPECT_TRUE(Record().isEmpty());
    EXPECT_FALSE(dlg->CertificateBtn->isEnabled());
    EXPECT_TRUE(dlg->StartBtn->isEnabled());
}

TEST_F(BumpTestDlgTest, CloseIsRefusedWhileARunGoesOn) {
    auto dlg = Open();
    Click(dlg->StartBtn);
    ASSERT_TRUE(dlg->Running());
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    // A close event sent straight to the window tests the refusal itself, apart from Escape and
    // the disabled Close button.
    QCloseEvent close;
    QCoreApplication::sendEvent(dlg.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->Running());
    EXPECT_EQ(dlg->WarningLabel->text(), LangText(133));
    // The button is disabled during the run, so this click must leave the window open.
    Click(dlg->CloseBtn); // off during the run
    EXPECT_TRUE(dlg->isVisible());

    Click(dlg->CancelBtn);
    ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }, 3000));
    Click(dlg->CloseBtn);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Count("45 00 47") + Count("46 00 44"), 0);
}

// Destroying the window mid-run must still close the link and send the closing frame, with no
// result frame sent.
TEST_F(BumpTestDlgTest, WindowGoneDuringTheRunEndsTheSession) {
    auto dlg = Open();
    Click(dlg->StartBtn);
    ASSERT_TRUE(dlg->Running());
    dlg.reset();
    EXPECT_FALSE(Link.RSCom.Enabled());
    EXPECT_EQ(testsupport::toHex(Det.frames().back()), "E3 00 A1");
    EXPECT_EQ(Count("45 00 47") + Count("46 00 44"), 0);
}
