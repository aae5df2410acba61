#pragma once
// Etc > Save Profile... and Load Profile...: a profile holds the values of the settings edits
// (and the span gas of a loaded profile); loading one fills the edits and sends nothing: the
// next Write Device writes them, and the change marks show what that will change. A loaded
// span gas, and then a loaded start-up text, are applied by that Write Device after its
// verified write.

#include "GlobalUtils.h"

#include <QString>
#include <optional>

class IMainWindowHost;
class QAction;

class TProfileEntry {
  public:
    // Adds the two menu items (off while a device action runs) and follows what the
    // detector holds.
    explicit TProfileEntry(IMainWindowHost& host);
    TProfileEntry(const TProfileEntry&) = delete;
    TProfileEntry& operator=(const TProfileEntry&) = delete;

    // Saves the edits (and a pending span gas) as a profile; false with a box on failure.
    bool SaveProfileFile(const QString& path);
    // Loads a profile into the edits; false with a box when it is damaged or does not suit
    // the detector's sensor (the edits then keep their values).
    bool LoadProfileFile(const QString& path);
    // The menu items: a file box, then the above.
    void SaveMenuClick();
    void LoadMenuClick();
    void ApplyLanguage();

    // The span gas of the loaded profile, applied by the next Write Device after its
    // verified write; a Read Device drops it.
    const std::optional<double>& PendingSpanGas() const { return FSpanGas; }
    // After a good Write Device: the pending span gas through the span gas change, verified;
    // its outcome on the status line (and the box of a mismatch).
    void WritePendingSpanGas();
    // The start-up text of the loaded profile, written (and read back) by the next Write
    // Device after the settings and the span gas; a Read Device drops it.
    const std::optional<QString>& PendingLogo() const { return FLogo; }
    void WritePendingLogo();

    QAction* SaveMenuItem() const { return FSaveItem; }
    QAction* LoadMenuItem() const { return FLoadItem; }

  private:
    IMainWindowHost& FHost;
    QAction* FSaveItem = nullptr;
    QAction* FLoadItem = nullptr;
    std::optional<double> FSpanGas;
    std::optional<QString> FLogo;
    // The sensor of the last configuration read from the detector, which a loaded profile is
    // judged against (the shown configuration's until a read).
    std::optional<uint8_t> FDetectorSensor;
};
