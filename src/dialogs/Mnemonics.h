#pragma once
// Menu mnemonics made from the language texts: every menu of a menu bar and every item of a
// menu gets an underlined letter of its own (Alt+letter opens a menu, the letter alone picks
// an item in an open menu), so the whole menu is reached from the keyboard in every language.
//
// The texts of the language files carry no mnemonic markers; AssignMnemonics adds them after
// the texts are set, and again after each language change. A letter is taken where a word
// begins when it can, else anywhere in the text; only the letters A to Z and the digits are
// used, as they are on every keyboard. A text without a free one (Korean texts, or all its
// letters taken) gets one after it in parentheses: "종료(&A)". A "&" of the text itself is
// kept as a plain character.

#include <QList>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;

// Every menu title of `bar` and, through every menu, every item.
void AssignMnemonics(QMenuBar* bar);
// The items of one menu (and of its submenus).
void AssignMnemonics(QMenu* menu);
// One group of actions that share a menu, in their order.
void AssignMnemonics(const QList<QAction*>& actions);

// `text` as the language file has it: without a letter added in parentheses at its end
// ("(&A)"), with "&&" as "&" and without a single "&".
QString WithoutMnemonic(const QString& text);
