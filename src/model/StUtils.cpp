#include "StUtils.h"

#include <array>

namespace {
std::array<QString, kLangTextCount + 1>& table() {
    static std::array<QString, kLangTextCount + 1> t;
    return t;
}
} // namespace

const QString& LangText(int n) {
    static const QString empty;
    if (n < 1 || n > kLangTextCount) return empty;
    return table()[static_cast<size_t>(n)];
}

void SetLangText(int n, const QString& text) {
    if (n < 1 || n > kLangTextCount) return;
    table()[static_cast<size_t>(n)] = text;
}

void ClearLangText() {
    for (QString& s : table()) s.clear();
}
