#pragma once
// The texts of a language as shipped in the source tree's Language folder, for tests that
// look at what the user reads.

#include "Language.h"
#include "Settings.h"

#include "ShippedTexts.h"

#include <QString>

// Loads the language list and applies the texts of `name` ("ENGLISH", "KOREAN"); false when
// they could not be applied.
inline bool UseShippedLanguage(const QString& name) {
    SetStartFolder(QStringLiteral(SGD_SOURCE_DIR));
    LoadSettingsCore();
    for (size_t i = 0; i < LangList.size(); ++i)
        if (LangList[i].mFile == name) LangIndex = static_cast<int>(i);
    return ApplyLanguageTexts();
}
