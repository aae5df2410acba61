// The event-log decoder and the event report: the input is the 384 bytes of event memory,
// then the unit and gas blocks as the detector sends them, the identity reply's 18 bytes,
// the factory mode and the date format.
#include "DeviceWorkflows.h"
#include "FuzzSupport.h"
#include "StUtils.h"

#include <cstring>

namespace {

uint32_t be32At(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    RCommBuf memory{};
    in.fill(memory.mBuf, 384);
    memory.mData = 384;
    RSGDCFG cfg{};
    RCommBuf block{};
    in.fill(block.mBuf, 128);
    block.mData = 128;
    DecodeUnitCFG(block, cfg.mUnit);
    in.fill(block.mBuf, 128);
    DecodeGasCFG(block, cfg.mGas);
    uint8_t idBytes[sizeof(RSGDIdenty)];
    in.fill(idBytes, sizeof idBytes);
    RSGDIdenty identity{};
    std::memcpy(&identity, idBytes, sizeof identity);
    FactoryMode = in.byte() & 2;
    DateFormatIndex = in.byte();

    const uint32_t limit = LifeLimit(cfg.mUnit);
    const std::vector<RSGDEventLog> events = DecodeEventLog(memory, limit);

    // The entries a reader of the memory layout counts: ten of 12 bytes per 128-byte page.
    size_t valid = 0;
    for (int page = 0; page < 3; ++page)
        for (int entry = 0; entry < 10; ++entry) {
            const uint8_t* p = memory.mBuf + page * 128 + entry * 12;
            const uint32_t start = be32At(p), duration = be32At(p + 4);
            if (start != 0 && start < limit && duration != 0) ++valid;
        }
    fuzz::check(events.size() == valid, "every valid entry and nothing else");
    for (size_t i = 0; i < events.size(); ++i) {
        fuzz::check(events[i].mStartTime != 0 && events[i].mStartTime < limit &&
                        events[i].mDuration != 0,
                    "only valid entries");
        if (i > 0)
            fuzz::check(events[i - 1].mStartTime >= events[i].mStartTime, "oldest event first");
    }

    const QDateTime now(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC);
    const QByteArray report = EventReportBytes(events, cfg, identity, now);
    fuzz::check(report.endsWith("\r\n"), "the report ends with a line break");
    const qsizetype header = FactoryMode >= 2 ? 15 : 13;
    fuzz::check(report.count("\r\n") >= header + static_cast<qsizetype>(events.size()),
                "a line per header row and per event");
    (void)EventReportFileName(identity, now);
    return 0;
}
