// What the window paints after its device actions, in the shipped English texts: the
// status line's colour, the product badge, the factory panel's rows, and the failure box
// built as the toolkit dialogs build it. With KESTRA_SHOTS set to a folder the pictures
// are also saved there as PNG files, for a person to look at.

#include "DeviceWindowFixture.h"

#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <cstring>

namespace {

class MainLooks : public DeviceWindowFixture {
  protected:
    // The detector of the pictures: a serial, a user ID, counters and stamps.
    void SetUpDetector() {
        sim::Identity id = Det.identity();
        id.life = 5000000;
        id.serial = "KS24010017";
        Det.setIdentity(id);
        RSGDCFG cfg;
        DefaultSGDCFG(cfg);
        std::memcpy(cfg.mUnit.mSerialAscii, "KS24010017", 10);
        std::memcpy(cfg.mUnit.mUserID, "TEAM-7", 6);
        cfg.mUnit.mFwVersion = 23;
        cfg.mUnit.mHwVersion = 5;
        cfg.mUnit.mLifeRemaining = 30000000;
        cfg.mUnit.mUnitFlags = 0x07;
        cfg.mUnit.mAlarmCount = 4;
        cfg.mUnit.mAlarmTime = 310;
        cfg.mUnit.mTotalAlarmCount = 17;
        cfg.mUnit.mTotalAlarmTime = 2210;
        cfg.mUnit.mTestTime = 5003600;
        cfg.mGas.mLastCal = 5086400;
        cfg.mGas.mLastBump = 0xFFFFFFFF;
        cfg.mGas.mAlarmHigh = 150;
        cfg.mGas.mAlarmLow = 100;
        cfg.mGas.mCalInterval = 180 * 86400;
        cfg.mGas.mBumpInterval = 30;
        SetBlocks(cfg);
    }

    // Saves the picture when KESTRA_SHOTS names a folder.
    static void Keep(const QImage& image, const char* name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }

    // The colour in the middle of a widget's left tenth, as the window painted it.
    static QColor PaintedAt(const QImage& shot, const QWidget* window, const QWidget* w) {
        const QPoint p = w->mapTo(window, QPoint(w->width() / 10, w->height() / 2));
        return shot.pixelColor(p * shot.devicePixelRatio());
    }
};

TEST_F(MainLooks, UserModeAfterReadDevice) {
    SetUpDetector();
    TMainForm& form = Create();
    form.show();
    form.UserOptReadDeviceBtn->click();
    const QImage shot = form.grab().toImage();
    Keep(shot, "user-read.png");
    EXPECT_EQ(PaintedAt(shot, &form, form.StatusLabel), kStatusGreen);
    EXPECT_EQ(PaintedAt(shot, &form, form.UserOptIDLabel), QColor(0x1F, 0x4E, 0xA0));
    EXPECT_EQ(form.UserOptIDLabel->text(), QStringLiteral("nolva SG"));
    EXPECT_EQ(form.UserOptSerialLabel->text(), QStringLiteral("KS24010017"));
    EXPECT_FALSE(form.FactoryOptUnitPanel->isVisible());
}

TEST_F(MainLooks, FactoryModeAfterReadDevice) {
    SetUpDetector();
    WriteSettings(QByteArray("[SET]\nCODE_VELMORA=") + kFactoryAccessCode + "\n");
    TMainForm& form = Create();
    form.show();
    form.UserOptReadDeviceBtn->click();
    const QImage shot = form.grab().toImage();
    Keep(shot, "factory-read.png");
    EXPECT_EQ(form.height(), RowsHeight(form, true));
    EXPECT_TRUE(form.FactoryOptUnitPanel->isVisible());
    EXPECT_EQ(PaintedAt(shot, &form, form.StatusLabel), kStatusGreen);
    EXPECT_EQ(form.FactoryOptUnitTotalAlarmCountLabel->text(), QStringLiteral("17"));
    EXPECT_EQ(form.FatoryOptGasLastBumpTimerLabel->text(), QStringLiteral("---"));
    // Every factory row lies inside the window.
    const QRect inside = form.rect();
    for (QWidget* w : form.FactoryOptUnitPanel->findChildren<QWidget*>())
        EXPECT_TRUE(inside.contains(QRect(w->mapTo(&form, QPoint(0, 0)), w->size())))
            << w->objectName().toStdString();
}

TEST_F(MainLooks, FailureLookAndItsBox) {
    SetUpDetector();
    sim::Identity id = Det.identity();
    id.pid = 2;
    Det.setIdentity(id);
    TMainForm& form = Create();
    form.show();
    form.UserOptReadDeviceBtn->click();
    const QImage shot = form.grab().toImage();
    Keep(shot, "failure.png");
    EXPECT_EQ(PaintedAt(shot, &form, form.StatusLabel), kStatusRed);
    EXPECT_EQ(form.StatusLabel->text(), LangText(403) + QStringLiteral("... ") + LangText(36));

    // The box, built as the toolkit dialogs build it (lines at carriage returns).
    ASSERT_EQ(Dialogs.calls.size(), 1u);
    QMessageBox box(&form);
    box.setWindowTitle(Dialogs.calls[0].caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(Dialogs.calls[0].text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    box.setIcon(QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    box.show();
    const QImage boxShot = box.grab().toImage();
    Keep(boxShot, "failure-box.png");
    EXPECT_FALSE(Dialogs.calls[0].text.isEmpty());
    EXPECT_EQ(Dialogs.calls[0].text, LangText(474));
    box.close();
}

} // namespace
