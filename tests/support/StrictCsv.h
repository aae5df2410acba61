#pragma once
// A strict reader of the CSV files the tool writes, written for the tests apart from the
// tool's own writers, and the check that no field would start a spreadsheet formula.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace strictcsv {

using Rows = std::vector<std::vector<std::string>>;

// A strict reading of CSV: every line ends with `eol`; a quoted field is closed by a lone
// quote followed by the separator or the line end, and holds "" for a quote; an unquoted
// field holds no quote and no CR or LF of its own. Anything else is an error, given with
// the byte offset where it was found.
struct Parsed {
    Rows rows;
    std::string error;
};

inline Parsed parseStrict(const QByteArray& bytes, char sep, const std::string& eol) {
    const std::string s = bytes.toStdString();
    Parsed p;
    auto fail = [&](size_t at, const char* what) {
        p.error = std::string(what) + " at byte " + std::to_string(at);
        return p;
    };
    auto atEol = [&](size_t i) { return s.compare(i, eol.size(), eol) == 0; };
    size_t i = 0;
    while (i < s.size()) {
        std::vector<std::string> row;
        for (;;) {
            std::string field;
            if (i < s.size() && s[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= s.size()) return fail(i, "unclosed quote");
                    if (s[i] == '"') {
                        if (i + 1 < s.size() && s[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += s[i++];
                }
                if (i < s.size() && s[i] != sep && !atEol(i))
                    return fail(i, "text after a closing quote");
            } else {
                while (i < s.size() && s[i] != sep && !atEol(i)) {
                    if (s[i] == '"') return fail(i, "quote inside an unquoted field");
                    if (s[i] == '\r' || s[i] == '\n') return fail(i, "bare line break");
                    field += s[i++];
                }
            }
            row.push_back(field);
            if (i >= s.size()) return fail(i, "last line without its line end");
            if (atEol(i)) {
                i += eol.size();
                break;
            }
            ++i; // the separator
        }
        p.rows.push_back(row);
    }
    return p;
}

inline std::vector<size_t> shape(const Rows& rows) {
    std::vector<size_t> out;
    for (const auto& r : rows)
        out.push_back(r.size());
    return out;
}

// A field a spreadsheet would run: it starts with "=", "+", "@", a tab or a CR, or with "-"
// without being a plain number.
inline bool startsFormula(const std::string& f) {
    if (f.empty()) return false;
    if (f[0] == '=' || f[0] == '+' || f[0] == '@' || f[0] == '\t' || f[0] == '\r') return true;
    static const QRegularExpression number(QStringLiteral("^-[0-9]+([.,][0-9]+)?$"));
    return f[0] == '-' && !number.match(QString::fromStdString(f)).hasMatch();
}

inline void expectNoFormula(const Rows& rows) {
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_FALSE(startsFormula(rows[r][c]))
                << "line " << r + 1 << " field " << c + 1 << ": " << rows[r][c];
}

} // namespace strictcsv
