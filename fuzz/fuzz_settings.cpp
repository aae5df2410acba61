// The settings file reader: the input is KESTRA.INI, read as at start-up (the SENSOR table,
// the access code, the language and date format, the remembered folders).
#include "FuzzSupport.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"

#include <cmath>

// The folders are set once per process, so SettingsFile() and the list file resolve inside the
// scratch folder on every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initCore();
    SetDataFolder(fuzz::scratchFolder() + QStringLiteral("settings"));
    SetStartFolder(fuzz::scratchFolder() + QStringLiteral("start"));
    SetInstalledLanguageFolder(fuzz::scratchFolder() + QStringLiteral("installed"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input replaces the settings file on each run, and LoadSettingsCore reads it as at
    // start-up, filling the globals checked below.
    fuzz::writeFile(SettingsFile(), data, size);
    const LoadedSettings loaded = LoadSettingsCore();

    // Even a garbage input must load without an error.
    fuzz::check(loaded.error.isEmpty(), "the list file is written");
    fuzz::check(!LangList.empty(), "at least one language");
    fuzz::check(LangIndex >= 0 && LangIndex < static_cast<int>(LangList.size()),
                "the language index is a position of the list");
    fuzz::check(FactoryMode == 0 || FactoryMode == 2, "factory mode is 0 or 2");
    fuzz::check(!SensorTypes.empty(), "the sensor table has rows");
    // The SENSOR section is read back from the same file. An empty section is allowed; otherwise
    // each key must give one row of SensorTypes.
    const auto section = SettingsIni().ReadSection(QStringLiteral("SENSOR"));
    fuzz::check(section.empty() || section.size() == SensorTypes.size(),
                "one sensor row per key of the section");
    for (const RSensorType& r : SensorTypes) {
        fuzz::check(std::isfinite(r.mMin) && std::isfinite(r.mMax), "sensor limits are numbers");
        // The range must exceed 0.1 strictly. For example, mMin 0 and mMax 0.1 fail, because 0.1 -
        // 0.1 is not greater than 0.
        fuzz::check(static_cast<double>(r.mMax) - 0.1 > static_cast<double>(r.mMin),
                    "a sensor range is wider than 0.1");
    }
    for (const auto& [key, value] : section)
        fuzz::check(value.size() <= 2047, "a value is at most 2047 characters");
    (void)ReadFolderSetting(QStringLiteral("EVENTLOG"));
    (void)SettingsIni().ReadInteger(QStringLiteral("SENSORCAL"), QStringLiteral("H2S"), 250);
    return 0;
}
