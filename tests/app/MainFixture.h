#pragma once
// A main window on a fresh start-up: its own settings folder (XDG_CONFIG_HOME) and its own
// working directory holding a copy of the repository's Language/ folder. The process-wide
// state the window sets up is reset first.

#include "FakeDialogs.h"
#include "Language.h"
#include "Mains.h"
#include "SGDComms.h"
#include "Settings.h"
#include "StUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <gtest/gtest.h>
#include <memory>

class MainFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        FRoot = testsupport::freshTempDir();
        FConfig = FRoot + QStringLiteral("/config");
        FStart = FRoot + QStringLiteral("/start");
        qputenv("XDG_CONFIG_HOME", FConfig.toUtf8());
        CopyLanguages(FStart + QStringLiteral("/Language"));
        FOldCwd = QDir::currentPath();
        QDir::setCurrent(FStart);
        SetInstalledLanguageFolder(FRoot + QStringLiteral("/installed/Language"));
        LastComPort = 0;
        FactoryMode = 0;
        DateFormatIndex = 0;
        LangIndex = 0;
        ClearLangText();
    }

    void TearDown() override {
        Form.reset();
        QDir::setCurrent(FOldCwd);
    }

    // Copies the repository's language data files into `folder`.
    static void CopyLanguages(const QString& folder) {
        QDir().mkpath(folder);
        const QDir source(QStringLiteral(SGD_SOURCE_DIR "/Language"));
        for (const QString& name : source.entryList({QStringLiteral("*.DAT")}, QDir::Files))
            QFile::copy(source.filePath(name), folder + QLatin1Char('/') + name);
    }

    TMainForm& Create() {
        Form = std::make_unique<TMainForm>(Dialogs);
        return *Form;
    }

    // The window's height in a mode: its menu bar over the work area (504 pixels, 652 in
    // factory mode), the maker's panel (100) and the status bar (27), meeting without gaps.
    static int RowsHeight(TMainForm& form, bool factory) {
        return form.menuBar()->height() + (factory ? 652 : 504) + 100 + 27;
    }

    QString SettingsFolder() const { return FConfig + QStringLiteral("/TARVISK/"); }
    QString SettingsPath() const { return SettingsFolder() + QStringLiteral("KESTRA.INI"); }
    QString LangListPath() const { return SettingsFolder() + QStringLiteral("TKLANG.INI"); }
    // Writes a settings file before the window is created.
    void WriteSettings(const QByteArray& text) {
        QDir().mkpath(SettingsFolder());
        QFile f(SettingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    TFakeDialogs Dialogs;
    std::unique_ptr<TMainForm> Form;
    QString FRoot, FConfig, FStart, FOldCwd;
};
