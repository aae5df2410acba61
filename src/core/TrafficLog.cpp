// The traffic log: each line the link reports, classified, time-stamped and kept in a
// bounded ring (TrafficLog.h).

#include "TrafficLog.h"

#include "AtomicFile.h"
#include "SGDComms.h"
#include "StUtils.h"

#include <QLatin1String>
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

using Label = TrafficLine::Label;
using Kind = TrafficLine::Kind;

// One table serves both directions: labelOf matches a reply against these texts, and
// TrafficLabelName turns a label back into its text.
struct LabelText {
    Label label;
    const char* text; // as the link writes it, colon included
};

// The link's labels. "ERROR_RET:" comes before "ERROR:" only for clarity: a label is
// matched whole, up to its colon.
constexpr std::array<LabelText, 9> kLabels{{
    {Label::Ack, "ACK:"},
    {Label::Nak, "NAK:"},
    {Label::NoResponse, "NORESPONSE:"},
    {Label::ErrorRet, "ERROR_RET:"},
    {Label::Error, "ERROR:"},
    {Label::Data, "DATA:"},
    {Label::Unknown, "UNKNOWN:"},
    {Label::WrongAck, "WRONGACK:"},
    {Label::CrcError, "CRCERROR:"},
}};

// labelOf and parseCheckTime skip exactly the length of these prefixes. The trailing space of
// "[READ] " and "[CHECK TIME] " is therefore skipped too, and the label or seconds must follow it
// directly.
const QLatin1String kSend("[SEND]");
const QLatin1String kRead("[READ] ");
const QLatin1String kCheckTime("[CHECK TIME] ");

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

// The labels are tried in table order as prefixes of what follows "[READ] ", and the first match
// wins. For example, "[READ] NAK: 15 ..." gives Nak, and a reply with no listed label gives None.
Label labelOf(const QString& line) {
    const QStringView rest = QStringView(line).mid(kRead.size());
    for (const LabelText& l : kLabels)
        if (rest.startsWith(QLatin1String(l.text))) return l.label;
    return Label::None;
}

// "[CHECK TIME] 5.000 (4762)" (any decimal separator): milliseconds and attempts.
void parseCheckTime(const QString& line, TrafficLine& out) {
    // The text before "(" is the seconds and the text inside the parentheses is the attempts.
    // Without "(", the whole rest is seconds and attempts stays 0.
    const QStringView rest = QStringView(line).mid(kCheckTime.size());
    const qsizetype open = rest.indexOf(QLatin1Char('('));
    const QStringView secs = (open < 0 ? rest : rest.left(open)).trimmed();
    int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool inFraction = false;
    // Digits before the first non-digit form the whole seconds, capped at 1e9 so whole * 1000
    // cannot overflow int64. Any non-digit switches to the fraction, which keeps at most 3 digits.
    // For example, "4.5" gives whole 4 and frac 5 with one digit.
    for (const QChar c : secs) {
        if (c.isDigit()) {
            const int d = c.digitValue();
            if (!inFraction) {
                whole = std::min<int64_t>(whole * 10 + d, 1'000'000'000);
            } else if (fracDigits < 3) {
                frac = frac * 10 + d;
                ++fracDigits;
            }
        } else {
            inFraction = true; // the decimal separator, whatever the locale writes
        }
    }
    // Scales the fraction to milliseconds: "4.5" has frac 5 with one digit, which becomes 500, for
    // 4500 ms in all. "5.000" gives 5000 ms.
    for (; fracDigits < 3; ++fracDigits)
        frac *= 10;
    out.elapsedMs = static_cast<int32_t>(
        std::min<int64_t>(whole * 1000 + frac, std::numeric_limits<int32_t>::max()));
    if (open >= 0) {
        const qsizetype close = rest.indexOf(QLatin1Char(')'), open);
        bool ok = false;
        // Without ")" the number runs to the end of the line. "(4762)" gives 4762, and text that
        // is not an integer gives 0.
        const int n = rest.mid(open + 1, close < 0 ? -1 : close - open - 1).toInt(&ok);
        out.attempts = ok ? n : 0;
    }
}

// A language text with "{1}", "{2}" filled in; `fallback` when the text is not loaded (the
// command-line tool loads none). // LangText: 515 516
QString filled(int number, const char* fallback, const QString& a, const QString& b) {
    // An empty lookup means the text is not loaded. Then the Latin-1 fallback is used, with the
    // same placeholders.
    QString text = LangText(number);
    if (text.isEmpty()) text = QString::fromLatin1(fallback);
    text.replace(QLatin1String("{1}"), a);
    text.replace(QLatin1String("{2}"), b);
    return text;
}

} // namespace

// A linear search of the table. The colon is chopped off, and None, having no entry, gives an
// empty string.
QString TrafficLabelName(TrafficLine::Label label) {
    for (const LabelText& l : kLabels)
        if (l.label == label) {
            QString s = QString::fromLatin1(l.text);
            s.chop(1);
            return s;
        }
    return {};
}

// ------------------------------------------------------------------------------- the log

TrafficLog::TrafficLog(size_t capacity) : FCapacity(std::max<size_t>(capacity, 1)) {
    // Reserved at once, so that taking a line never moves the whole ring; pages that are
    // never written cost no memory.
    FRing.reserve(FCapacity);
    // Both clocks are read back to back, so Origin and OriginTick describe the same moment as
    // closely as two reads allow.
    FOrigin = Clock::now();
    FOriginWall = QDateTime::currentDateTime();
}

// The handler holds the log through its shared_ptr, so the log lives as long as the link keeps the
// handler. The link itself is reached through a raw pointer, which the handler it owns may use.
// The send and receive ticks are read when a line is reported, so they are those of the latest
// exchange.
void TrafficLog::Attach(const std::shared_ptr<TrafficLog>& log, TComSGD& link) {
    TComSGD::TOnReadEvent previous = std::move(link.OnRead);
    TComSGD* l = &link;
    link.OnRead = [log, previous = std::move(previous), l](const QDateTime& when,
                                                           const QString& line) {
        // The receiver the link had before sees each line first and still gets every line,
        // whatever the log does.
        if (previous) previous(when, line);
        if (line.startsWith(kSend)) {
            log->Add(line, l->FSendTick);
        } else if (line.startsWith(kRead)) {
            // The round trip is receive tick minus send tick, clamped to 0 through int32 max
            // microseconds. For example, 6200 µs is later shown as "6.2 ms".
            const auto rtt =
                std::chrono::duration_cast<std::chrono::microseconds>(l->FRevTick - l->FSendTick)
                    .count();
            log->Add(line, l->FRevTick,
                     static_cast<int32_t>(
                         std::clamp<int64_t>(rtt, 0, std::numeric_limits<int32_t>::max())));
        } else {
            log->Add(line, Clock::now());
        }
    };
}

// Classification runs in this order: [SEND], [READ], [CHECK TIME], then two leading hex digits
// mark a handshake reply. None of the bracketed prefixes starts with a hex digit, and anything
// else stays Other.
void TrafficLog::Add(const QString& line, Clock::time_point at, int32_t rttUs) {
    // Everything that needs no shared state is done before the lock.
    TrafficLine entry;
    entry.text = line.toUtf8();
    if (line.startsWith(kSend)) {
        entry.kind = Kind::Send;
    } else if (line.startsWith(kRead)) {
        entry.kind = Kind::Read;
        entry.label = labelOf(line);
        // Any negative round trip is kept as -1, the single "unknown" value TrafficRoundTrip
        // checks for.
        entry.rttUs = rttUs < 0 ? -1 : rttUs;
    } else if (line.startsWith(kCheckTime)) {
        entry.kind = Kind::HandshakeEnd;
        parseCheckTime(line, entry);
    } else if (line.size() >= 2 && isHexDigit(line[0]) && isHexDigit(line[1])) {
        entry.kind = Kind::HandshakeReply;
    }
    // Only handshake replies starting with upper-case "EA" or "EB" count as an answer, and the
    // comparison is case-sensitive.
    const bool answer =
        entry.kind == Kind::HandshakeReply &&
        (line.startsWith(QLatin1String("EA")) || line.startsWith(QLatin1String("EB")));

    // The overwritten line is swapped into `old` and freed when it leaves scope after the lock, so
    // freeing its bytes does not lengthen the lock.
    TrafficLine old; // a dropped line is freed after the lock
    {
        const std::lock_guard<std::mutex> guard(FLock);
        // The sequence number is taken under the lock, so ring order matches sequence order across
        // threads. The time stamp comes from `at`, so it can precede FOrigin after a Clear and be
        // negative.
        entry.seq = FNext++;
        entry.us = std::chrono::duration_cast<std::chrono::microseconds>(at - FOrigin).count();
        if (answer) FHandshakeAnswered = true;
        // The answer flag is set by any answer line and consumed by the next [CHECK TIME] line,
        // which takes its value and resets it for the next handshake.
        if (entry.kind == Kind::HandshakeEnd) {
            entry.answered = FHandshakeAnswered;
            FHandshakeAnswered = false;
        }
        if (FRing.size() < FCapacity) {
            FRing.push_back(std::move(entry));
        } else {
            TrafficLine& slot = Slot(FFirst);
            std::swap(old, slot);
            slot = std::move(entry);
            ++FFirst;
            ++FDropped;
        }
    }
}

// Valid only for FFirst ≤ seq < FNext, with FLock held by the caller.
TrafficLine& TrafficLog::Slot(uint64_t seq) {
    return FRing[static_cast<size_t>((seq - FBase) % FCapacity)];
}

const TrafficLine& TrafficLog::Slot(uint64_t seq) const {
    return FRing[static_cast<size_t>((seq - FBase) % FCapacity)];
}

uint64_t TrafficLog::Since(uint64_t from, std::vector<TrafficLine>& out, uint64_t upTo) const {
    const std::lock_guard<std::mutex> guard(FLock);
    const uint64_t begin = std::max(from, FFirst);
    const uint64_t end = std::min(upTo, FNext);
    if (begin < end) {
        out.reserve(out.size() + static_cast<size_t>(end - begin));
        for (uint64_t s = begin; s < end; ++s)
            out.push_back(Slot(s));
    }
    return FNext;
}

// The empty vector is reserved before the lock and swapped in, so the ring keeps its full
// reservation and the old lines are freed outside the lock.
void TrafficLog::Clear() {
    std::vector<TrafficLine> old;
    old.reserve(FCapacity);
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FRing.swap(old); // the lines are freed after the lock
        // FBase = FNext puts the next line, numbered FNext, at index 0. Sequence numbers go on
        // from where they were and are never reused.
        FBase = FNext;
        FFirst = FNext;
        FDropped = 0;
        FHandshakeAnswered = false;
        FOrigin = Clock::now();
        FOriginWall = QDateTime::currentDateTime();
    }
}

size_t TrafficLog::Size() const {
    const std::lock_guard<std::mutex> guard(FLock);
    // FNext − FFirst equals the ring's size: it grows with each line until the ring is full, and
    // after that each line added also advances FFirst.
    return static_cast<size_t>(FNext - FFirst);
}

uint64_t TrafficLog::FirstHeld() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FFirst;
}

uint64_t TrafficLog::Next() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FNext;
}

uint64_t TrafficLog::Dropped() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FDropped;
}

QDateTime TrafficLog::Origin() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FOriginWall;
}

TrafficLog::Clock::time_point TrafficLog::OriginTick() const {
    const std::lock_guard<std::mutex> guard(FLock);
    return FOrigin;
}

// ---------------------------------------------------------------------------------- showing

QString TrafficTime(const TrafficLine& line) {
    // Truncates toward zero on both sides. For example, 12,345,678 µs gives "12.345", and −1,500
    // µs gives ms −1, shown as "-0.001".
    const int64_t ms = line.us >= 0 ? line.us / 1000 : -((-line.us) / 1000);
    const int64_t a = ms < 0 ? -ms : ms;
    return QStringLiteral("%1%2%3%4")
        .arg(ms < 0 ? QStringLiteral("-") : QString())
        .arg(a / 1000)
        .arg(UserLocale().decimalPoint())
        .arg(a % 1000, 3, 10, QLatin1Char('0'));
}

QString TrafficRoundTrip(const TrafficLine& line) {
    if (line.kind != Kind::Read || line.rttUs < 0) return {};
    // Rounded to the nearest tenth of a millisecond: 6249 µs gives 62 tenths ("6.2 ms"), and 6250
    // µs gives 63 ("6.3 ms").
    const int tenths = (line.rttUs + 50) / 100;
    return QStringLiteral("%1%2%3 ms")
        .arg(tenths / 10)
        .arg(UserLocale().decimalPoint())
        .arg(tenths % 10);
}

QString HandshakeSummary(const TrafficLine& line) {
    const QString attempts = QString::number(line.attempts);
    const QString ms = QString::number(line.elapsedMs);
    return line.answered
               ? filled(515, "handshake: {1} attempts, answered after {2} ms", attempts, ms)
               : filled(516, "handshake: {1} attempts, no answer after {2} ms", attempts, ms);
}

QString TrafficMessage(const TrafficLine& line, bool folded) {
    if (folded && line.kind == Kind::HandshakeEnd) return HandshakeSummary(line);
    return QString::fromUtf8(line.text);
}

bool TrafficShown(const TrafficLine& line, bool folded) {
    return !(folded && line.kind == Kind::HandshakeReply);
}

TrafficFilter::TrafficFilter(const QString& text) : FText(text) {
    bool ascii = true;
    // FAscii is set only when every character is below 0x80. An empty or non-ASCII filter leaves
    // it empty, so Matches decodes each line instead.
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) FAscii = text.toLatin1();
}

bool TrafficFilter::Matches(const TrafficLine& line, bool folded) const {
    if (FText.isEmpty()) return true;
    if (folded && line.kind == Kind::HandshakeEnd)
        return HandshakeSummary(line).contains(FText, Qt::CaseInsensitive);
    // The link's lines are ASCII: an ASCII filter is matched on the stored bytes without
    // turning each line into a string first. Bytes of other characters are at least 0x80 and
    // never equal an ASCII letter, whatever case.
    if (!FAscii.isEmpty())
        return QLatin1String(line.text).contains(QLatin1String(FAscii), Qt::CaseInsensitive);
    // A non-ASCII filter needs each line decoded from UTF-8 before it is compared.
    return QString::fromUtf8(line.text).contains(FText, Qt::CaseInsensitive);
}

QString TrafficRowText(const TrafficLine& line, bool folded) {
    // The positive field widths right-align the time in 10 characters and the round trip in 9, so
    // the columns line up in a file.
    return QStringLiteral("%1  %2  %3")
        .arg(TrafficTime(line), 10)
        .arg(TrafficRoundTrip(line), 9)
        .arg(TrafficMessage(line, folded));
}

QByteArray TrafficFileText(const std::vector<TrafficLine>& lines, bool folded,
                           const QDateTime& origin) {
    QString title = LangText(508);
    if (title.isEmpty()) title = QStringLiteral("Traffic Monitor");
    QByteArray out;
    // Reserves about 64 bytes per line plus the title, so that most saves grow the buffer only
    // rarely.
    out.reserve(static_cast<qsizetype>(lines.size()) * 64 + 64);
    out += title.toUtf8();
    out += "  ";
    // The origin is written in its own time spec, with milliseconds.
    out += origin.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    out += "\r\n";
    for (const TrafficLine& line : lines) {
        out += TrafficRowText(line, folded).toUtf8();
        out += "\r\n";
    }
    return out;
}

bool SaveTrafficFile(const QString& path, const std::vector<TrafficLine>& lines, bool folded,
                     const QDateTime& origin, QString* error) {
    return WriteFileAtomic(path, TrafficFileText(lines, folded, origin), error);
}
