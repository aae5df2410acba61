// TCustomComm on a scripted line (see FakePort.h); linked instead of src/link/CommInt.cpp.
#include "FakePort.h"

#include "CommInt.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace fuzz {

// The one FakeLine is a function-local static, built on first use and shared by every TCustomComm
// in the process and by the fuzz targets that reset it between runs.
FakeLine& fakeLine() {
    static FakeLine line;
    return line;
}

} // namespace fuzz

namespace {

// Open stores this in FHandle, and Enabled only tests FHandle >= 0, so any non-negative value
// marks the port as open.
constexpr int kFakeHandle = 1 << 20; // never a real descriptor

// Counts the reply bytes still unread, but only after a Write has set answered; before that it is
// 0. For example, a 10-byte reply with 4 delivered gives 6.
size_t available() {
    const fuzz::FakeLine& l = fuzz::fakeLine();
    return l.answered ? l.reply.size() - l.delivered : 0;
}

// The line fails only after a write and once every reply byte has been read, so even with hangUp
// set, reads before the end still succeed.
bool failed() {
    const fuzz::FakeLine& l = fuzz::fakeLine();
    return l.hangUp && l.answered && l.delivered == l.reply.size();
}

} // namespace

// For example, text "Write error" with code 5 gives the message "Write error (Error: 5) ".
ECommError::ECommError(const QString& text, int code)
    : std::runtime_error((text + QStringLiteral(" (Error: %1) ").arg(code)).toStdString()),
      ErrorCode(code) {}

TCustomComm::TCustomComm() = default;

TCustomComm::~TCustomComm() {
    Close();
}

bool TCustomComm::Enabled() const {
    return FHandle >= 0;
}

// A second Open without Close throws with code -1 and leaves opens unchanged, so opens counts only
// successful opens.
void TCustomComm::Open() {
    if (Enabled()) throw ECommError(QStringLiteral("Port already assigned (open)"), -1);
    FHandle = kFakeHandle;
    ++fuzz::fakeLine().opens;
}

void TCustomComm::Close() {
    FHandle = -1;
}

int TCustomComm::Write(const void* buf, int count) {
    // This test comes before the count check, so even a zero-length write raises on a closed port
    // or a failed line.
    if (!Enabled() || failed()) throw ECommError(QStringLiteral("Write error"), 5);
    // A zero or negative count marks nothing as answered, so the reply stays unreadable.
    if (count <= 0) return 0;
    fuzz::FakeLine& l = fuzz::fakeLine();
    const auto* p = static_cast<const uint8_t*>(buf);
    l.written.insert(l.written.end(), p, p + count);
    l.answered = true;
    return count;
}

int TCustomComm::Read(void* buf, int count) {
    // A closed port raises even for a zero count, whereas the hang-up test below applies only to
    // positive counts.
    if (!Enabled()) throw ECommError(QStringLiteral("Read error"), -1);
    if (count <= 0) return 0;
    if (failed()) throw ECommError(QStringLiteral("Read error"), 5);
    fuzz::FakeLine& l = fuzz::fakeLine();
    size_t n = std::min(available(), static_cast<size_t>(count));
    // n is the smallest of the bytes left, count and piece. For example, 10 left, count 8 and
    // piece 3 give 3. It can be 0 when nothing is left and the line has not failed.
    if (l.piece > 0) n = std::min(n, l.piece);
    if (n > 0) std::memcpy(buf, l.reply.data() + l.delivered, n);
    l.delivered += n;
    return static_cast<int>(n);
}

bool TCustomComm::WaitReadable(double timeoutMs) {
    if (!Enabled()) return false;
    // A failed line counts as readable, so the caller's next Read raises at once instead of
    // waiting out the timeout.
    if (available() > 0 || failed()) return true;
    // Otherwise the whole timeout is slept and false is returned, as a silent line never turns
    // readable partway through.
    if (timeoutMs > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(timeoutMs));
    return false;
}

void TCustomComm::PurgeIn() {
    // Nothing of the reply is readable before the request is written.
}

void TCustomComm::PurgeOut() {}

void TCustomComm::SetDeviceName(const QString& name) {
    FDeviceName = name;
}

void TCustomComm::SetBaudData(int rate) {
    FBaudData = rate;
}

void TCustomComm::SetParity(TParity p) {
    FParity = p;
}

void TCustomComm::SetStopbits(TStopbits s) {
    FStopbits = s;
}

void TCustomComm::SetDatabits(TDatabits d) {
    FDatabits = d;
}

void TCustomComm::SetReadBufSize(int size) {
    FReadBufSize = size;
}
