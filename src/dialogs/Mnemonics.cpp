// Menu mnemonics from the language texts (Mnemonics.h).

#include "Mnemonics.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace {

// The text an action had before a mnemonic was put into it, and the text with it: an
// action whose text is still the one with the mnemonic gets its letter anew from the plain
// text; one whose text was set since (a language change) starts from that.
const char* const kPlainText = "mnemonicPlainText";
// Both texts are kept as dynamic properties on the action itself, so they travel with it and need
// no separate table.
const char* const kMarkedText = "mnemonicMarkedText";

// Only ASCII letters and digits count; an accented or Korean letter is never chosen, so such a
// text falls through to the letter in parentheses that AssignMnemonics adds.
bool Usable(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// If the action still shows exactly the marked text stored by the last run, the stored plain text
// is returned, so a second run does not put a mnemonic into text that already has one.
QString PlainTextOf(const QAction* action) {
    const QString text = action->text();
    // An empty text never matches, so an action whose text was cleared stays empty.
    if (action->property(kMarkedText).toString() == text && !text.isEmpty())
        return action->property(kPlainText).toString();
    return text;
}

// The position in `plain` of the letter to underline, or -1.
qsizetype ChooseLetter(const QString& plain, const QSet<QChar>& used) {
    // Pass 0 takes only a letter that starts a word, pass 1 any usable letter; letters are
    // compared upper-cased, so 'f' and 'F' count as one key. Example: with F taken, "File Format"
    // skips both F's in pass 0, then pass 1 returns position 1 ('i').
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const QChar c = plain[i];
            if (!Usable(c) || used.contains(c.toUpper())) continue;
            // A word starts at position 0 or after any character that is not a letter or digit,
            // such as a space, dot or hyphen.
            const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
            if (pass == 1 || wordStart) return i;
        }
    }
    return -1;
}

// Doubles every '&' so that Qt shows it as a plain character rather than reading it as a mnemonic
// marker.
QString Escaped(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

} // namespace

// First drops a trailing "(&X)" of exactly four characters, then drops each single '&' and turns
// each "&&" into '&'. Example: "Save && Exit(&Q)" loses "(&Q)" and becomes "Save & Exit".
QString WithoutMnemonic(const QString& given) {
    QString text = given;
    if (text.size() >= 4 && text.endsWith(QLatin1Char(')')) &&
        text.at(text.size() - 4) == QLatin1Char('(') &&
        text.at(text.size() - 3) == QLatin1Char('&'))
        text.chop(4);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            // A doubled '&' gives one literal '&' and skips its partner; a lone '&', also one at
            // the very end, is dropped.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

void AssignMnemonics(const QList<QAction*>& actions) {
    // Taken letters are tracked per call, so letters are unique only within one list of actions;
    // each submenu starts with an empty set.
    QSet<QChar> used;
    for (QAction* action : actions) {
        if (!action || action->isSeparator()) continue;
        const QString plain = PlainTextOf(action);
        // An action with empty text gets no letter, and its stored properties are left as they
        // were.
        if (plain.isEmpty()) continue;
        QString marked;
        const qsizetype at = ChooseLetter(plain, used);
        if (at >= 0) {
            used.insert(plain[at].toUpper());
            // The '&' goes before the chosen character; the parts on either side are escaped
            // separately so the text's own '&' characters stay literal. Example: "Open" with
            // nothing used gives "&Open".
            marked = Escaped(plain.left(at)) + QLatin1Char('&') + Escaped(plain.mid(at));
        } else {
            // No character of the text is free: the first of A to Z not yet used in this group is
            // appended in parentheses.
            QChar free;
            for (char c = 'A'; c <= 'Z' && free.isNull(); ++c)
                if (!used.contains(QLatin1Char(c))) free = QLatin1Char(c);
            // With all 26 letters used, the text is shown without any mnemonic; digits are not
            // tried here.
            if (free.isNull()) {
                marked = Escaped(plain);
            } else {
                used.insert(free);
                marked = Escaped(plain) + QStringLiteral("(&") + free + QLatin1Char(')');
            }
        }
        // The properties are written before setText, so the next PlainTextOf recognizes this exact
        // marked text.
        action->setProperty(kPlainText, plain);
        action->setProperty(kMarkedText, marked);
        action->setText(marked);
    }
}

void AssignMnemonics(QMenu* menu) {
    if (!menu) return;
    // The menu's items get their letters first as one group; then each submenu is handled
    // recursively as a group of its own.
    const QList<QAction*> items = menu->actions();
    AssignMnemonics(items);
    for (QAction* item : items)
        if (item->menu()) AssignMnemonics(item->menu());
}

void AssignMnemonics(QMenuBar* bar) {
    if (!bar) return;
    const QList<QAction*> menus = bar->actions();
    // The menu titles form one group; each menu is then handled by the QMenu overload.
    AssignMnemonics(menus);
    for (QAction* a : menus)
        if (a->menu()) AssignMnemonics(a->menu());
}
