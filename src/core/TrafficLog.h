#pragma once
// What went over the wire, as the link reports it through its log event: the [SEND] and
// [READ] line of every exchange (the same lines `sgdtool --trace` prints), the lines of the
// handshake's answers and its closing [CHECK TIME] line. Each line is kept with a time stamp
// on the monotonic clock, the classification label of a reply and the round-trip time of
// its exchange. The log holds the newest lines up to its capacity (100,000 by default) and
// drops the oldest beyond it.
//
// Collecting is cheap and thread-safe: a line is classified and copied into a ring under a
// short lock, and nothing else happens, so the link is never held up by whoever shows the
// lines. A window takes the new lines in batches (Since) when it repaints.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TComSGD;

struct TrafficLine {
    enum class Kind : uint8_t {
        Send,           // "[SEND] ..." a frame the host sent
        Read,           // "[READ] ..." what came back, with the link's label
        HandshakeReply, // a checked pair the handshake read ("EA B5 ", an echoed "E2 95 ")
        HandshakeEnd,   // "[CHECK TIME] s.sss (n)": the handshake is over
        Other,
    };
    // The link's classification of a reply ("ACK:", "NAK:", ...); None when the reply had no
    // label (nothing came, or fewer bytes than expected).
    enum class Label : uint8_t {
        None,
        Ack,
        Nak,
        NoResponse,
        Error,
        Data,
        ErrorRet,
        Unknown,
        WrongAck,
        CrcError,
    };

    uint64_t seq = 0;      // 0, 1, 2, ... in the order the lines came; never reused
    int64_t us = 0;        // monotonic time since the log's origin, microseconds
    int32_t rttUs = -1;    // Read: from the frame going out to the end of its reply
    int32_t attempts = 0;  // HandshakeEnd: handshake frames sent
    int32_t elapsedMs = 0; // HandshakeEnd: how long the handshake took
    Kind kind = Kind::Other;
    Label label = Label::None;
    bool answered = false; // HandshakeEnd: the detector acknowledged or refused
    QByteArray text;       // the line exactly as the link reported it, UTF-8
};

// The label's text as the link writes it, without the colon ("ACK", "ERROR_RET"); empty for
// None.
QString TrafficLabelName(TrafficLine::Label label);

class TrafficLog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kDefaultCapacity = 100000;

    explicit TrafficLog(size_t capacity = kDefaultCapacity);
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Makes the link report its lines to `log` too (a receiver the link already had keeps
    // getting them, first). The link's own monotonic moments stamp the [SEND] and [READ]
    // lines and give the round trip; other lines are stamped when they arrive.
    static void Attach(const std::shared_ptr<TrafficLog>& log, TComSGD& link);

    // Takes one line: classifies it, stamps it with `at` and keeps it. `rttUs` is the round
    // trip of a [READ] line (negative: unknown). Safe from any thread.
    void Add(const QString& line, Clock::time_point at, int32_t rttUs = -1);
    void Add(const QString& line) { Add(line, Clock::now()); }

    // Appends the lines held whose sequence numbers lie in [from, upTo) to `out`, oldest
    // first; returns the sequence number the next line will get.
    uint64_t Since(uint64_t from, std::vector<TrafficLine>& out, uint64_t upTo = UINT64_MAX) const;
    // Drops every line and starts the time stamps again from now.
    void Clear();

    size_t Size() const;
    size_t Capacity() const { return FCapacity; }
    uint64_t FirstHeld() const;           // sequence number of the oldest line held
    uint64_t Next() const;                // sequence number of the next line
    uint64_t Dropped() const;             // lines dropped for room since the last Clear
    QDateTime Origin() const;             // wall-clock moment of time stamp 0
    Clock::time_point OriginTick() const; // the same moment on the monotonic clock

  private:
    TrafficLine& Slot(uint64_t seq);
    const TrafficLine& Slot(uint64_t seq) const;

    mutable std::mutex FLock;
    const size_t FCapacity;
    // Grows to FCapacity, then each new line takes the place of the oldest: line seq lies
    // at (seq - FBase) modulo the capacity, FBase being the first line after a Clear.
    std::vector<TrafficLine> FRing;
    uint64_t FBase = 0;
    uint64_t FFirst = 0; // oldest held
    uint64_t FNext = 0;
    uint64_t FDropped = 0;
    Clock::time_point FOrigin;
    QDateTime FOriginWall;
    bool FHandshakeAnswered = false; // an answer line came since the last [CHECK TIME]
};

// ---------------------------------------------------------------------------------- showing

// Time stamp column: seconds since the origin with milliseconds ("12.345", the user's
// decimal separator).
QString TrafficTime(const TrafficLine& line);
// Round-trip column of a [READ] line ("6.2 ms"); empty for other lines.
QString TrafficRoundTrip(const TrafficLine& line);
// The line itself; a [CHECK TIME] line is shown as the handshake's summary when `folded`.
QString TrafficMessage(const TrafficLine& line, bool folded);
// "handshake: n attempts, answered after x ms" or its unanswered form.
QString HandshakeSummary(const TrafficLine& line);
// Whether a line has a row of its own: folded, the handshake's answer lines have none.
bool TrafficShown(const TrafficLine& line, bool folded);

// A text filter: lines whose message contains the text, case ignored. Empty: every line.
class TrafficFilter {
  public:
    explicit TrafficFilter(const QString& text = {});
    bool Matches(const TrafficLine& line, bool folded) const;
    bool Empty() const { return FText.isEmpty(); }
    const QString& Text() const { return FText; }

  private:
    QString FText;
    QByteArray FAscii; // the text when it is plain ASCII, matched on the raw line
};

// One line of the text form: time, round trip and message in fixed columns.
QString TrafficRowText(const TrafficLine& line, bool folded);
// The text file of some lines: a first line naming the log and its start on the wall
// clock, then one line each, CR LF line ends, UTF-8.
QByteArray TrafficFileText(const std::vector<TrafficLine>& lines, bool folded,
                           const QDateTime& origin);
// Writes that text whole or not at all; false with the reason in *error.
bool SaveTrafficFile(const QString& path, const std::vector<TrafficLine>& lines, bool folded,
                     const QDateTime& origin, QString* error);
