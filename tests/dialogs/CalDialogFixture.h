#pragma once
// The calibration windows against a virtual detector: a fresh settings folder and data
// folder, texts replaced by their numbers ("T24") or the shipped language files, and a
// helper that waits (processing events) for a condition. With KESTRA_SHOTS set to a folder
// the pictures are saved there as PNG files, for a person to look at.

#include "DetectorPort.h"
#include "FakeDialogs.h"
#include "Language.h"
#include "SGDComms.h"
#include "Settings.h"
#include "ShippedLanguage.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

class CalDialogFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Port.started);
        LastComPort = 0;
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
        SetDataFolder(testsupport::freshTempDir());
        DataHome = testsupport::freshTempDir();
        qputenv("XDG_DATA_HOME", DataHome.toUtf8());
        Det.setCalibrationTimeMs(300);
        Det.setSpanHoldMs(300);
        NumberTexts();
    }
    void TearDown() override { Link.ComClose(); }

    static void NumberTexts() {
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, T(n));
    }
    static QString T(int n) { return QStringLiteral("T%1").arg(n); }

    // The shipped texts of a language ("ENGLISH", "KOREAN").
    static void UseLanguage(const QString& name) { UseShippedLanguage(name); }

    // The configuration the main window would have read.
    RSGDCFG Config() {
        RSGDCFG cfg{};
        RCommBuf buf{};
        const auto unit = Det.unitBlock();
        std::memcpy(buf.mBuf + 2, unit.data(), 128);
        DecodeUnitCFG(buf, cfg.mUnit);
        const auto gas = Det.gasBlock();
        std::memcpy(buf.mBuf + 2, gas.data(), 128);
        DecodeGasCFG(buf, cfg.mGas);
        return cfg;
    }
    void SetDetectorSpan(int16_t span, uint8_t type = 1) {
        auto gas = Det.gasBlock();
        gas[20] = static_cast<uint8_t>(static_cast<uint16_t>(span) >> 8);
        gas[21] = static_cast<uint8_t>(span);
        gas[28] = type;
        Det.setGasBlock(gas);
    }
    int Count(const std::string& frame) const {
        int n = 0;
        for (const auto& f : Det.frames())
            n += testsupport::toHex(f) == frame;
        return n;
    }

    // Processes events until the condition holds; false after `ms`.
    static bool WaitFor(const std::function<bool()>& condition, int ms = 15000) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > ms) return false;
            QTest::qWait(5);
        }
        return true;
    }

    static void Keep(const QImage& image, const char* name) {
        const QString folder = qEnvironmentVariable("KESTRA_SHOTS");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
    static QColor Background(const QWidget* w) { return w->palette().color(QPalette::Window); }
    static QColor TextColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }
    // The colour painted at the middle of a widget's left tenth.
    static QColor PaintedAt(const QImage& shot, const QWidget* window, const QWidget* w) {
        const QPoint p = w->mapTo(window, QPoint(w->width() / 10, w->height() / 2));
        return shot.pixelColor(p * shot.devicePixelRatio());
    }

    DetectorPort Port;
    sim::VirtualDetector& Det = Port.det;
    TComSGD Link;
    TFakeDialogs Dialogs;
    QString DataHome;
};
