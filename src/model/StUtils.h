#pragma once
// Shared helpers: the language text table, text padding, waits, the product check,
// version, life and duration texts, the life-counter conversion and the sensor table.

#include <QString>
#include <cstdint>

// The 600 language texts, numbered 1..600; empty until a language file defines them.
constexpr int kLangTextCount = 600;
const QString& LangText(int n);          // empty for numbers outside 1..600
void SetLangText(int n, const QString& text); // ignored outside 1..600
void ClearLangText();
