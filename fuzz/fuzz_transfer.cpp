// The reply classifier of the link: one request through SendCmd/Transfer, answered on a
// scripted line (FakePort.h) with the input's bytes.
//
// Input: [command code] [expected length, 2 bytes, low first] [piece size] [flags] reply...
//   flags bit 0-1: log mode (3 counts as 0), bit 2: the line hangs up after the reply.
#include "FakePort.h"
#include "FuzzSupport.h"
#include "SGDComms.h"

#include <QStringList>
#include <cstring>

namespace {

// The link is built and opened once per process and never closed, so every run reuses the same
// open port.
TComSGD& link() {
    static TComSGD* l = [] {
        auto* made = new TComSGD;
        made->ComOpen(1);
        return made;
    }();
    return *l;
}

// Gathers the OnRead log lines of one run; it is cleared before each request.
QStringList& lines() {
    static QStringList l;
    return l;
}

bool oneOf(uint8_t s, std::initializer_list<uint8_t> set) {
    for (uint8_t v : set)
        if (s == v) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initCore();
    // The handler is installed once, so every SendCmd of later runs reports into lines().
    link().OnRead = [](const QDateTime&, const QString& line) { lines() << line; };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t cmd = in.byte();
    const int expectLow = in.byte();
    // For example, bytes 0xFF, 0xFF give 65535 % 1100 = 635, while 0x10, 0x04 give 1040, which is
    // kept.
    const int expect = (expectLow | in.byte() << 8) % 1100; // a little past the buffer
    const uint8_t piece = in.byte();
    const uint8_t flags = in.byte();
    // Flags 3 maps to mode 0, so only modes 0 to 2 reach SendCmd.
    const uint8_t logMode = (flags & 3) == 3 ? 0 : flags & 3;

    fuzz::FakeLine& line = fuzz::fakeLine();
    // A fresh FakeLine clears written, delivered, answered and opens, so the checks below see this
    // request alone.
    line = fuzz::FakeLine{};
    line.reply.assign(in.rest(), in.rest() + in.left());
    line.piece = piece;
    line.hangUp = (flags & 4) != 0;
    lines().clear();

    TComSGD& l = link();
    const uint8_t status = l.SendCmd(logMode, cmd, 0, expect, 0.002f);

    // expect can reach 1099, so L clamps it to the read buffer's size before it is compared with
    // counts of bytes held.
    const int L = std::clamp(expect, 0, static_cast<int>(sizeof l.FReadBuf.mBuf));
    // Command 0 sends a frame without command and parameter: its checksum alone.
    uint8_t frame[3] = {cmd, 0, 0};
    const int frameLength = cmd == 0 ? 1 : 3;
    // For command 0 the checksum covers zero bytes, and the frame is that checksum alone.
    frame[frameLength - 1] = FrameChecksum(frame, frameLength - 1);
    fuzz::check(line.written.size() == static_cast<size_t>(frameLength) &&
                    std::memcmp(line.written.data(), frame, line.written.size()) == 0,
                "the request goes out as command, parameter, checksum");
    fuzz::check(oneOf(status, {stOK, stPortError, stNoAnswer, stRefused, stError, stChecksum}),
                "the status is one the link defines");
    // mData must equal delivered: the link keeps every byte it read and reads none it does not
    // keep.
    fuzz::check(l.FReadBuf.mData >= 0 &&
                    l.FReadBuf.mData <= static_cast<int>(sizeof l.FReadBuf.mBuf) &&
                    static_cast<size_t>(l.FReadBuf.mData) == line.delivered,
                "the read buffer holds exactly what was read");
    fuzz::check(line.delivered == 0 ||
                    std::memcmp(l.FReadBuf.mBuf, line.reply.data(), line.delivered) == 0,
                "the read buffer holds the bytes in order");
    // A status that judges the reply needs at least L bytes in the buffer.
    if (status == stOK || status == stRefused || status == stError || status == stChecksum)
        fuzz::check(l.FReadBuf.mData >= L, "a judged reply is complete");
    if (status == stOK) {
        const uint8_t* r = l.FReadBuf.mBuf;
        // A reply passes when its last byte, r[L - 1], is the checksum of the first L - 1 bytes.
        const bool sound = L >= 1 && FrameChecksum(r, L - 1) == r[L - 1];
        // The one other reply that may give stOK is the two bytes 0xEA 0xEC with L equal to 2.
        const bool wrongAck = L == 2 && r[0] == 0xEA && r[1] == 0xEC;
        fuzz::check(sound || wrongAck, "success only for a checked reply");
    }
    // With fewer than L bytes and no hang-up, the link runs out of time and must report no answer.
    if (line.reply.size() < static_cast<size_t>(L) && !line.hangUp)
        fuzz::check(status == stNoAnswer, "a short reply is no answer");
    if (line.reply.size() < static_cast<size_t>(L) && line.hangUp)
        // 162 when the time is up before the next read meets the hang-up.
        fuzz::check(status == stPortError || status == stNoAnswer,
                    "a hang-up before the reply is complete is 161 or, at the limit, 162");
    if (logMode == 0) {
        // Mode 0 logs exactly two lines per request: one for the send and one for the read.
        fuzz::check(lines().size() == 2, "log mode 0 reports the send and the read line");
        fuzz::check(lines()[0] == QStringLiteral("[SEND] ") + HexLine(frame, frameLength),
                    "the send line shows the frame");
        fuzz::check(lines()[1].startsWith(QStringLiteral("[READ] ")), "the read line");
        // Apart from a port error, the read line must end with the hex of every byte held in the
        // buffer.
        if (status != stPortError)
            fuzz::check(lines()[1].endsWith(HexLine(l.FReadBuf.mBuf, l.FReadBuf.mData)),
                        "the read line shows every byte read");
    } else {
        fuzz::check(lines().isEmpty(), "log modes 1 and 2 report nothing");
    }
    return 0;
}
