// The traffic log and the monitor's rows: every label the link gives a reply, with its line
// and round trip, against the virtual detector; a handshake that gets no answer for 5 s
// folded into one summary line; the cap of 100,000 lines (oldest dropped); the text filter;
// pause; and the saved text file.

#include "DetectorPort.h"
#include "SGDComms.h"
#include "StUtils.h"
#include "TestSupport.h"
#include "TrafficLog.h"
#include "TrafficModel.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

using Kind = TrafficLine::Kind;
using Label = TrafficLine::Label;
using testsupport::hex;
using namespace std::chrono_literals;

// Since(0, ...) asks from the very first line number. After the cap has dropped lines it still
// gives only the lines held, as the cap test shows with a first line of 2345.
std::vector<TrafficLine> All(const TrafficLog& log) {
    std::vector<TrafficLine> out;
    log.Since(0, out);
    return out;
}

// A log line keeps its text as UTF-8 bytes; decoding it here lets the checks compare it with
// QString literals.
QString Text(const TrafficLine& line) {
    return QString::fromUtf8(line.text);
}

// Gives the message column of every row the model shows now. For a folded handshake that is the
// summary text, not the raw log line.
std::vector<QString> Messages(const TrafficModel& model) {
    std::vector<QString> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back(model.data(model.index(r, TrafficModel::MessageColumn)).toString());
    return out;
}

// Makes the virtual detector answer the chosen command with exactly these bytes instead of its
// normal reply.
sim::Fault ReplyWith(const char* bytes) {
    sim::Fault f;
    f.kind = sim::FaultKind::Reply;
    f.reply = hex(bytes);
    return f;
}

sim::Fault Kind_(sim::FaultKind kind) {
    sim::Fault f;
    f.kind = kind;
    return f;
}

// Clears the language table and sets the C locale before and after each test. A SetLangText or
// SetUserLocale in one test therefore cannot change the words or decimal separator another test
// expects.
class TrafficTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearLangText();
        SetUserLocale(QLocale::c());
    }
    void TearDown() override {
        ClearLangText();
        SetUserLocale(QLocale::c());
    }
};

// ------------------------------------------------------------------ lines from the link

TEST(TrafficLinkLines, EveryReplyClassWithItsLabelLineAndRoundTrip) {
    // Each case is one command for one reply class. Expect is the reply length passed to SendCmd,
    // and fault changes what the detector sends back. Send and read are the exact logged texts,
    // each byte followed by a blank.
    struct Case {
        const char* what;
        uint8_t cmd;
        int expect;
        sim::Fault fault;
        const char* send;
        const char* read;
        Label label;
    };
    const std::vector<Case> cases = {
        {"acknowledge", 0x5F, 2, {}, "[SEND] 5F 00 2D ", "[READ] ACK:EA B5 ", Label::Ack},
        {"refusal", 0x5F, 2, Kind_(sim::FaultKind::Refuse), "[SEND] 5F 00 2D ", "[READ] NAK:EB B6 ",
         Label::Nak},
        {"no answer code", 0x5F, 2, ReplyWith("E2 95"), "[SEND] 5F 00 2D ",
         "[READ] NORESPONSE:E2 95 ", Label::NoResponse},
        {"other short code", 0x5F, 2, ReplyWith("5A 6D"), "[SEND] 5F 00 2D ", "[READ] ERROR:5A 6D ",
         Label::Error},
        {"acknowledge with EC", 0x5F, 2, ReplyWith("EA EC"), "[SEND] 5F 00 2D ",
         "[READ] WRONGACK:EA EC ", Label::WrongAck},
        {"bad checksum", 0x5F, 2, ReplyWith("EA 00"), "[SEND] 5F 00 2D ", "[READ] CRCERROR:EA 00 ",
         Label::CrcError},
        {"silence", 0x5F, 2, Kind_(sim::FaultKind::Silence), "[SEND] 5F 00 2D ", "[READ] ",
         Label::None},
        {"one byte of two", 0x5F, 2, ReplyWith("EA"), "[SEND] 5F 00 2D ", "[READ] EA ",
         Label::None},
        {"identity",
         0xA0,
         20,
         {},
         "[SEND] A0 00 62 ",
         "[READ] DATA:A0 01 05 17 01 00 87 93 03 4B 53 31 32 33 34 35 36 37 38 DF ",
         Label::Data},
        {"identity with another code", 0xA0, 20,
         ReplyWith("A1 01 05 17 01 00 87 93 03 4B 53 31 32 33 34 35 36 37 38 FF"),
         "[SEND] A0 00 62 ",
         "[READ] ERROR_RET:A1 01 05 17 01 00 87 93 03 4B 53 31 32 33 34 35 36 37 38 FF ",
         Label::ErrorRet},
        {"data to a command without a class", 0x30, 8, ReplyWith("30 01 02 03 04 05 06 8F"),
         "[SEND] 30 00 D2 ", "[READ] UNKNOWN:30 01 02 03 04 05 06 8F ", Label::Unknown},
    };
    DetectorPort port;
    ASSERT_TRUE(port.started);
    TComSGD link;
    // A receiver the link had before keeps its lines.
    QStringList earlier;
    // This handler is set before Attach. The test expects it still to get both lines of every
    // exchange, so Attach must pass lines on to it, not replace it.
    link.OnRead = [&](const QDateTime&, const QString& line) { earlier << line; };
    auto log = std::make_shared<TrafficLog>();
    TrafficLog::Attach(log, link);
    link.ComOpen(port.port);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults from the previous case are removed first, so each command meets only its own
        // fault or none.
        port.det.clearFaults();
        if (c.fault.kind != sim::FaultKind::None) port.det.setFault(c.cmd, c.fault);
        // Log and handler list are emptied so each case yields exactly one send line and one read
        // line.
        log->Clear();
        earlier.clear();
        // A 0.1 s timeout. For silence and the one-byte reply, the read line is written only after
        // this wait runs out.
        link.SendCmd(0, c.cmd, 0, c.expect, 0.1f);
        const auto lines = All(*log);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(Text(lines[0]), QString::fromLatin1(c.send));
        EXPECT_EQ(lines[0].kind, Kind::Send);
        // A send line has no round trip; a negative value marks that.
        EXPECT_LT(lines[0].rttUs, 0);
        EXPECT_EQ(Text(lines[1]), QString::fromLatin1(c.read));
        EXPECT_EQ(lines[1].kind, Kind::Read);
        EXPECT_EQ(lines[1].label, c.label);
        // The round trip is the time between the two stamps, on the link's own clock.
        EXPECT_GE(lines[1].rttUs, 0);
        // The stamps are in microseconds, so the round trip must match their difference to within
        // 1 µs.
        EXPECT_NEAR(lines[1].rttUs, lines[1].us - lines[0].us, 1);
        EXPECT_GE(lines[0].us, 0);
        // Label None covers silence and the incomplete reply. Both waited the whole timeout, so at
        // least 100000 µs.
        if (c.label == Label::None) {
            EXPECT_GE(lines[1].rttUs, 100000) << "waited its 0.1 s";
        }
        EXPECT_EQ(earlier, (QStringList{QString::fromLatin1(c.send), QString::fromLatin1(c.read)}));
    }
    link.ComClose();
}

// ------------------------------------------------------------------ the handshake

TEST_F(TrafficTexts, HandshakeWithoutAnswerFor5SecondsIsOneLine) {
    DetectorPort port;
    ASSERT_TRUE(port.started);
    // A cradle that only echoes: every attempt brings its own pair back, and a line with it.
    port.det.setFault(0xE2, ReplyWith("E2 95"));
    TComSGD link;
    auto log = std::make_shared<TrafficLog>();
    TrafficLog::Attach(log, link);
    link.ComOpen(port.port);
    EXPECT_EQ(link.Connect(5.0f), stNoHandshake);
    link.ComClose();

    // Built after the run and folded by default. All the echo lines plus the link's closing CHECK
    // TIME line collapse into one HandshakeEnd row.
    TrafficModel model(log);
    ASSERT_EQ(model.rowCount(), 1);
    const TrafficLine end = model.Line(0); // a copy: the rows change below
    EXPECT_EQ(end.kind, Kind::HandshakeEnd);
    // The summary says what the link's own last line says.
    const QRegularExpression form(
        QStringLiteral("^\\[CHECK TIME\\] (\\d+)[.,](\\d{3}) \\((\\d+)\\)$"));
    const auto m = form.match(Text(end));
    ASSERT_TRUE(m.hasMatch()) << Text(end).toStdString();
    // For "[CHECK TIME] 5.003 (4761)" this gives ms = 5 * 1000 + 3 = 5003 and attempts = 4761.
    const int ms = m.captured(1).toInt() * 1000 + m.captured(2).toInt();
    const int attempts = m.captured(3).toInt();
    EXPECT_GE(ms, 5000);
    // More than 1000 attempts in at least 5 s means each attempt took less than 5 ms on average.
    EXPECT_GT(attempts, 1000);
    // With the language table cleared, the English wording is used, filled with the numbers read
    // from the closing line.
    EXPECT_EQ(Messages(model),
              (std::vector<QString>{QStringLiteral("handshake: %1 attempts, no answer after %2 ms")
                                        .arg(attempts)
                                        .arg(ms)}));

    // Unfolded: the echo lines, then the link's closing line.
    model.SetFolded(false);
    ASSERT_GT(model.rowCount(), 1000);
    // Every row except the last is an echo (HandshakeReply starting with E2 95). The last row is
    // the closing line, shown unfolded as its own text.
    for (int r = 0; r + 1 < model.rowCount(); ++r) {
        ASSERT_EQ(model.Line(r).kind, Kind::HandshakeReply) << r;
        ASSERT_TRUE(Text(model.Line(r)).startsWith(QStringLiteral("E2 95 "))) << r;
    }
    EXPECT_EQ(Messages(model).back(), Text(end));
    // Folding again restores the single summary row without building a new model.
    model.SetFolded(true);
    EXPECT_EQ(model.rowCount(), 1);
}

// Lines are added straight to the log, with no link. In these cases a handshake counts as answered
// when an EA B5 or EB B6 line comes before its CHECK TIME line, even one that follows echoes in
// the same read. Otherwise it has no answer. Attempts and milliseconds come from the CHECK TIME
// line, so "1.250 (1190)" gives 1190 attempts after 1250 ms.
TEST_F(TrafficTexts, HandshakeSummaryOfEachEnding) {
    struct Case {
        std::vector<const char*> lines;
        std::vector<const char*> summaries;
    };
    const std::vector<Case> cases = {
        {{"EA B5 ", "[CHECK TIME] 0.004 (3)"}, {"handshake: 3 attempts, answered after 4 ms"}},
        // Echoes first, the answer in the same read: still answered. Any decimal separator.
        {{"E2 95 ", "E2 95 EA B5 ", "EA B5 ", "[CHECK TIME] 0,012 (12)"},
         {"handshake: 12 attempts, answered after 12 ms"}},
        // A refusal ends the handshake too.
        {{"EB B6 ", "[CHECK TIME] 1.250 (1190)"},
         {"handshake: 1190 attempts, answered after 1250 ms"}},
        {{"[CHECK TIME] 5.001 (4762)"}, {"handshake: 4762 attempts, no answer after 5001 ms"}},
        {{"E2 95 ", "E2 95 ", "[CHECK TIME] 5.000 (4760)"},
         {"handshake: 4760 attempts, no answer after 5000 ms"}},
        // Each handshake on its own: an answer to the first says nothing of the second.
        {{"EA B5 ", "[CHECK TIME] 0.001 (1)", "[SEND] E3 00 A1 ", "[READ] ACK:EA B5 ",
          "[CHECK TIME] 10.000 (9500)"},
         {"handshake: 1 attempts, answered after 1 ms", "[SEND] E3 00 A1 ", "[READ] ACK:EA B5 ",
          "handshake: 9500 attempts, no answer after 10000 ms"}},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<TrafficLog>();
        for (const char* line : c.lines)
            log->Add(QString::fromLatin1(line));
        TrafficModel model(log);
        std::vector<QString> expected;
        for (const char* s : c.summaries)
            expected.push_back(QString::fromLatin1(s));
        EXPECT_EQ(Messages(model), expected) << c.lines.back();
    }
    // The window's language gives the words.
    SetLangText(515, QStringLiteral("Handshake: {1} Versuche, Antwort nach {2} ms"));
    auto log = std::make_shared<TrafficLog>();
    log->Add(QStringLiteral("EA B5 "));
    log->Add(QStringLiteral("[CHECK TIME] 0.020 (17)"));
    EXPECT_EQ(Messages(TrafficModel(log)),
              std::vector<QString>{QStringLiteral("Handshake: 17 Versuche, Antwort nach 20 ms")});
}

// ------------------------------------------------------------------ the cap

TEST(TrafficLogCap, KeepsTheNewest100000LinesAndDropsTheOldest) {
    auto log = std::make_shared<TrafficLog>();
    // A log made without a size holds 100000 lines.
    EXPECT_EQ(log->Capacity(), 100000u);
    TrafficModel model(log);
    // The model takes in rows before anything is dropped. This checks that it can later let go of
    // rows it has already shown.
    for (int i = 0; i < 60000; ++i)
        log->Add(QStringLiteral("[SEND] %1").arg(i));
    model.Refresh();
    EXPECT_EQ(model.rowCount(), 60000);
    // 42345 more lines bring the total to 102345, so the oldest 2345 go. FirstHeld is the number
    // of the oldest line still held, counted from the first Add.
    for (int i = 60000; i < 102345; ++i)
        log->Add(QStringLiteral("[SEND] %1").arg(i));
    EXPECT_EQ(log->Size(), 100000u);
    EXPECT_EQ(log->Dropped(), 2345u);
    EXPECT_EQ(log->FirstHeld(), 2345u);
    const auto lines = All(*log);
    ASSERT_EQ(lines.size(), 100000u);
    for (size_t k = 0; k < lines.size(); ++k)
        ASSERT_EQ(Text(lines[k]), QStringLiteral("[SEND] %1").arg(k + 2345)) << k;

    // The rows follow: the oldest go, the new ones come, never more than the log holds.
    EXPECT_TRUE(model.Refresh());
    ASSERT_EQ(model.rowCount(), 100000);
    EXPECT_EQ(Messages(model).front(), QStringLiteral("[SEND] 2345"));
    EXPECT_EQ(Messages(model).back(), QStringLiteral("[SEND] 102344"));
}

TEST(TrafficLogCap, RingAgreesWithAPlainListThroughClears) {
    // A small ring against a plain list that keeps the newest 7, through random adds and
    // clears (the ring's places must stay right after a clear at any point).
    constexpr size_t kCap = 7;
    // A ring of only 7 wraps often, so clears land at every position in it.
    TrafficLog log(kCap);
    std::deque<QString> plain;
    uint64_t dropped = 0;
    // The fixed seed makes each run the same. About one step in 23 clears.
    std::mt19937 random(1234);
    int n = 0;
    for (int step = 0; step < 3000; ++step) {
        if (random() % 23 == 0) {
            log.Clear();
            plain.clear();
            // Clear also resets the drop count; the ring is expected to report zero drops right
            // after a clear.
            dropped = 0;
        } else {
            const QString line = QStringLiteral("[SEND] %1").arg(n++);
            log.Add(line);
            plain.push_back(line);
            // The plain list keeps the newest 7 and counts each line it pushes out as one drop.
            if (plain.size() > kCap) {
                plain.pop_front();
                ++dropped;
            }
        }
        // Contents, order and drop count are all compared after every single step.
        const auto lines = All(log);
        ASSERT_EQ(lines.size(), plain.size()) << step;
        for (size_t k = 0; k < lines.size(); ++k)
            ASSERT_EQ(Text(lines[k]), plain[k]) << step;
        ASSERT_EQ(log.Dropped(), dropped) << step;
    }
}

TEST(TrafficModelPause, PausedRowsStayUntilResumed) {
    auto log = std::make_shared<TrafficLog>(5);
    for (int i = 0; i < 5; ++i)
        log->Add(QStringLiteral("[SEND] %1").arg(i));
    TrafficModel model(log);
    model.SetPaused(true);
    for (int i = 5; i < 12; ++i)
        log->Add(QStringLiteral("[SEND] %1").arg(i));
    // While paused, Refresh reports no change and the rows stay as they were.
    EXPECT_FALSE(model.Refresh());
    // What the user reads while paused stays, even lines the log has dropped meanwhile.
    EXPECT_EQ(Messages(model),
              (std::vector<QString>{"[SEND] 0", "[SEND] 1", "[SEND] 2", "[SEND] 3", "[SEND] 4"}));
    // Waiting counts the 7 lines added since the pause, even though the log now holds only 5 of
    // them.
    EXPECT_EQ(model.Waiting(), 7u);
    model.SetPaused(false);
    EXPECT_TRUE(model.Refresh());
    EXPECT_EQ(Messages(model),
              (std::vector<QString>{"[SEND] 7", "[SEND] 8", "[SEND] 9", "[SEND] 10", "[SEND] 11"}));
    EXPECT_EQ(model.Waiting(), 0u);
    // Clearing the model also empties the log. A line added afterwards then appears on its own.
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(log->Size(), 0u);
    log->Add(QStringLiteral("[SEND] 12"));
    model.Refresh();
    EXPECT_EQ(Messages(model), (std::vector<QString>{"[SEND] 12"}));
}

// ------------------------------------------------------------------ the filter

TEST_F(TrafficTexts, FilterMatchesTheShownTextIgnoringCase) {
    // The first two lines form one handshake, answered after 3 attempts in 4 ms. The final "[READ]
    // " is a read that got no bytes.
    const std::vector<const char*> lines = {
        "EA B5 ",           "[CHECK TIME] 0.004 (3)", "[SEND] A0 00 62 ", "[READ] DATA:A0 01 ",
        "[SEND] 5F 00 2D ", "[READ] NAK:EB B6 ",      "[SEND] E3 00 A1 ", "[READ] "};
    struct Case {
        const char* filter;
        bool folded;
        std::vector<QString> rows;
    };
    const QString summary = QStringLiteral("handshake: 3 attempts, answered after 4 ms");
    // The filter is a case-insensitive substring match on the shown message. When folded, the
    // summary matches "Answered" but the raw EA B5 and CHECK TIME text is not shown. When unfolded
    // it is the other way round.
    const std::vector<Case> cases = {
        {"",
         true,
         {summary, "[SEND] A0 00 62 ", "[READ] DATA:A0 01 ", "[SEND] 5F 00 2D ",
          "[READ] NAK:EB B6 ", "[SEND] E3 00 A1 ", "[READ] "}},
        {"",
         false,
         {"EA B5 ", "[CHECK TIME] 0.004 (3)", "[SEND] A0 00 62 ", "[READ] DATA:A0 01 ",
          "[SEND] 5F 00 2D ", "[READ] NAK:EB B6 ", "[SEND] E3 00 A1 ", "[READ] "}},
        {"nak", true, {"[READ] NAK:EB B6 "}},
        {"a0 00", true, {"[SEND] A0 00 62 "}},
        {"[send]", true, {"[SEND] A0 00 62 ", "[SEND] 5F 00 2D ", "[SEND] E3 00 A1 "}},
        {"Answered", true, {summary}},
        {"answered", false, {}},
        {"check time", false, {"[CHECK TIME] 0.004 (3)"}},
        {"check time", true, {}},
        {"ea b5", false, {"EA B5 "}},
        {"ea b5", true, {}},
        {"zz", true, {}},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<TrafficLog>();
        for (const char* line : lines)
            log->Add(QString::fromLatin1(line));
        TrafficModel model(log);
        model.SetFolded(c.folded);
        // Folding is set before the filter, and the rows reflect both settings.
        model.SetFilter(QString::fromLatin1(c.filter));
        EXPECT_EQ(Messages(model), c.rows) << c.filter << (c.folded ? " folded" : " unfolded");
    }

    // Lines that come later are filtered as they come; a text outside ASCII matches the
    // summary in the window's language.
    SetLangText(515, QStringLiteral("핸드셰이크: {1}회 시도, {2} ms 후 응답"));
    auto log = std::make_shared<TrafficLog>();
    TrafficModel model(log);
    // The filter is set while the log is still empty; lines that arrive later are filtered when
    // Refresh takes them in.
    model.SetFilter(QStringLiteral("응답"));
    for (const char* line : lines)
        log->Add(QString::fromLatin1(line));
    model.Refresh();
    EXPECT_EQ(Messages(model),
              std::vector<QString>{QStringLiteral("핸드셰이크: 3회 시도, 4 ms 후 응답")});
    // A new filter is applied to every line held, not only to new ones. The earlier READ rows
    // therefore come back along with the new ACK.
    model.SetFilter(QStringLiteral("[read]"));
    log->Add(QStringLiteral("[SEND] E3 00 A1 "));
    log->Add(QStringLiteral("[READ] ACK:EA B5 "));
    model.Refresh();
    EXPECT_EQ(Messages(model), (std::vector<QString>{"[READ] DATA:A0 01 ", "[READ] NAK:EB B6 ",
                                                     "[READ] ", "[READ] ACK:EA B5 "}));
}

// ------------------------------------------------------------------ the saved file

TEST_F(TrafficTexts, SavedFileHoldsTheRowsAsShown) {
    // Each row: seconds since the log's origin, right-aligned in ten characters with the locale's
    // decimal separator. Then the round trip in ms with one decimal for read lines, blank
    // otherwise. Then the message, ending in CRLF. The raw CHECK TIME text keeps its dot even
    // under German, since it is the link's own text.
    struct Case {
        QLocale locale;
        bool folded;
        QByteArray rows;
    };
    const std::vector<Case> cases = {
        {QLocale::c(), true,
         "     0.004             handshake: 3 attempts, answered after 4 ms\r\n"
         "     0.012             [SEND] A0 00 62 \r\n"
         "     0.018     6.2 ms  [READ] ACK:EA B5 \r\n"
         "    61.234             [SEND] 5F 00 2D \r\n"
         "    61.334   100.0 ms  [READ] \r\n"},
        {QLocale(QLocale::German), false,
         "     0,003             EA B5 \r\n"
         "     0,004             [CHECK TIME] 0.004 (3)\r\n"
         "     0,012             [SEND] A0 00 62 \r\n"
         "     0,018     6,2 ms  [READ] ACK:EA B5 \r\n"
         "    61,234             [SEND] 5F 00 2D \r\n"
         "    61,334   100,0 ms  [READ] \r\n"},
    };
    for (const Case& c : cases) {
        SetUserLocale(c.locale);
        auto log = std::make_shared<TrafficLog>();
        // Stamps are given as offsets from the log's origin tick, so the saved times are exact.
        const auto t0 = log->OriginTick();
        log->Add(QStringLiteral("EA B5 "), t0 + 3ms);
        log->Add(QStringLiteral("[CHECK TIME] 0.004 (3)"), t0 + 4ms);
        log->Add(QStringLiteral("[SEND] A0 00 62 "), t0 + 12345us);
        // The third argument is the round trip in microseconds. 6222 is written as 6.2 ms and
        // 100033 as 100.0 ms.
        log->Add(QStringLiteral("[READ] ACK:EA B5 "), t0 + 18567us, 6222);
        log->Add(QStringLiteral("[SEND] 5F 00 2D "), t0 + 61234567us);
        // 61334600 µs is written as 61.334. Times are cut to whole milliseconds, not rounded, just
        // as 18567 µs gave 0.018.
        log->Add(QStringLiteral("[READ] "), t0 + 61334600us, 100033);
        TrafficModel model(log);
        model.SetFolded(c.folded);
        const QString path = testsupport::freshTempDir() + QStringLiteral("/traffic.txt");
        QString error;
        // The model's shown lines and its folded state are passed, so the file matches the rows on
        // screen, summary row included.
        ASSERT_TRUE(SaveTrafficFile(path, model.Lines(), model.Folded(), log->Origin(), &error))
            << error.toStdString();
        // The header is "Traffic Monitor", two blanks, then the origin as date and time to the
        // millisecond, ending in CRLF.
        const QByteArray head =
            "Traffic Monitor  " +
            log->Origin().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8() + "\r\n";
        EXPECT_EQ(testsupport::readFile(path), head + c.rows);
    }

    // A file that cannot be written says why and leaves nothing behind.
    auto log = std::make_shared<TrafficLog>();
    log->Add(QStringLiteral("[SEND] A0 00 62 "));
    // The parent folder does not exist. The save must fail with a reason and must not create the
    // folder.
    const QString folder = testsupport::freshTempDir() + QStringLiteral("/missing");
    QString error;
    EXPECT_FALSE(
        SaveTrafficFile(folder + QStringLiteral("/t.txt"), All(*log), true, log->Origin(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
