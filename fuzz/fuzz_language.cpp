// The language data file reader: the input's first byte picks the language's code (bit 7:
// code 82, the locale's 8-bit character set) and its list key; the rest is the data file.
#include "FuzzSupport.h"
#include "Language.h"
#include "Settings.h"
#include "StUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initCore();
    SetDataFolder(fuzz::scratchFolder() + QStringLiteral("settings"));
    SetStartFolder(fuzz::scratchFolder() + QStringLiteral("start"));
    SetInstalledLanguageFolder(fuzz::scratchFolder() + QStringLiteral("installed"));
    QDir().mkpath(StartFolder + QStringLiteral("Language"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t head = in.byte();
    fuzz::writeFile(StartFolder + QStringLiteral("Language/FUZZ.DAT"), in.rest(), in.left());
    const int key = 1 + head % 6;
    LangList = {{QStringLiteral("FUZZ"), key, QStringLiteral("Arial"), 10, head & 0x80 ? 82 : 1},
                {QStringLiteral("OTHER"), 1 + (key % 6), QStringLiteral("Arial"), 10, 1}};
    LangIndex = 0;

    QStringList captions;
    fuzz::check(ApplyLanguageTexts(&captions), "the data file is read");
    fuzz::check(captions.size() == 2, "one caption per language");
    for (int n = 1; n <= kLangTextCount; ++n) {
        const QString& t = LangText(n);
        fuzz::check(!t.contains(u'%'), "macros are expanded");
        fuzz::check(!t.contains(u'\r') && !t.contains(u'\n'), "a text is one line");
    }
    for (const QString& c : captions)
        fuzz::check(!c.contains(u'\r') && !c.contains(u'\n'), "a caption is one line");
    return 0;
}
