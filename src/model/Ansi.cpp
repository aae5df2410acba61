// Conversion to and from the locale's 8-bit code page for the CSV files (Ansi.h).

#include "Ansi.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <vector>

namespace {

// Empty means the locale's code page is used; no lock guards it.
QByteArray& pinned() {
    static QByteArray name;
    return name;
}

bool isUtf8(const QByteArray& name) {
    const QByteArray n = name.toUpper();
    // Case-insensitive; other spellings of UTF-8 go through iconv.
    return n == "UTF-8" || n == "UTF8";
}

// Converts with iconv; characters that cannot be converted become `bad`.
QByteArray convert(const QByteArray& in, const char* to, const char* from, char bad) {
    iconv_t cd = iconv_open(to, from);
    // An unknown code page name makes the result empty.
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    QByteArray out;
    std::vector<char> buf(4096);
    char* src = const_cast<char*>(in.constData());
    size_t left = static_cast<size_t>(in.size());
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf.data(), static_cast<qsizetype>(dst - buf.data()));
        if (r == static_cast<size_t>(-1)) {
            // E2BIG only means the buffer filled; its bytes were appended above, so the loop runs
            // again.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one input unit and mark it.
            out.append(bad);
            // For UTF-8 input the bad sequence is skipped by its lead byte, e.g. 0xE2 gives 3,
            // capped at the bytes left; other code pages skip one byte.
            const size_t step = std::string_view(from) == "UTF-8" ? ([&] {
                const auto c = static_cast<unsigned char>(*src);
                size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                return n < left ? n : left;
            })()
                                                                  : 1;
            src += step;
            left -= step;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

QByteArray AnsiCodePage() {
    if (!pinned().isEmpty()) return pinned();
    const char* cs = nl_langinfo(CODESET);
    // nl_langinfo reports the locale set with setlocale; an empty answer falls back to UTF-8.
    return cs && *cs ? QByteArray(cs) : QByteArray("UTF-8");
}

void SetAnsiCodePage(const QByteArray& name) {
    pinned() = name;
}

QByteArray ToAnsi(const QString& text) {
    const QByteArray cp = AnsiCodePage();
    const QByteArray utf8 = text.toUtf8();
    if (isUtf8(cp)) return utf8;
    // //TRANSLIT asks iconv to approximate characters; what still cannot be written becomes "?".
    return convert(utf8, (cp + "//TRANSLIT").constData(), "UTF-8", '?');
}

QString FromAnsi(const QByteArray& bytes) {
    const QByteArray cp = AnsiCodePage();
    if (isUtf8(cp)) return QString::fromUtf8(bytes);
    return QString::fromUtf8(convert(bytes, "UTF-8", cp.constData(), '?'));
}
