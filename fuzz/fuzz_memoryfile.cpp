// The virtual detector's memory-file reader: the input is the file. A file that loads is
// saved and loaded again, which must give the same memory.
#include "DetectorCore.h"
#include "FuzzSupport.h"

namespace {

using sim::detail::Memory;

// Compares the identity fields, walking a's readings and indexing b at the same positions. It then
// compares the raw blocks, with the data flash stripped of its trailing 0xFF bytes.
bool same(const Memory& a, const Memory& b) {
    const auto& i = a.identity;
    const auto& j = b.identity;
    if (i.pid != j.pid || i.hw != j.hw || i.sw != j.sw || i.sensor != j.sensor ||
        i.life != j.life || i.serial != j.serial)
        return false;
    for (size_t k = 0; k < a.readings.size(); ++k) {
        const auto& r = a.readings[k];
        const auto& s = b.readings[k];
        if (r.reading != s.reading || r.adc != s.adc || r.status != s.status || r.alarm != s.alarm)
            return false;
    }
    // The erased tail of the data flash reads the same whether it is stored or not.
    auto flash = [](const std::vector<uint8_t>& f) {
        size_t n = f.size();
        // For example, flash {1, 0xFF, 0xFF} and flash {1} compare equal, and an all-0xFF flash
        // equals an empty one.
        while (n > 0 && f[n - 1] == 0xFF)
            --n;
        return std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(n));
    };
    return a.unit == b.unit && a.gas == b.gas && a.eventLog == b.eventLog && a.eeprom == b.eeprom &&
           flash(a.dataFlash) == flash(b.dataFlash) && a.dataFlashSizeReply == b.dataFlashSizeReply;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString in = fuzz::scratchFolder() + QStringLiteral("memory.txt");
    const QString again = fuzz::scratchFolder() + QStringLiteral("saved.txt");
    // Each run overwrites memory.txt in the scratch folder, so no earlier input can affect this
    // load.
    fuzz::writeFile(in, data, size);

    Memory m;
    std::string error;
    const bool loaded = sim::detail::loadMemoryFile(in.toStdString(), m, &error);
    // The error text must be set exactly when loading fails.
    fuzz::check(loaded == error.empty(), "a refused file says why, a loaded one does not");
    if (!loaded) {
        // A refused file must leave m equal to a default-built Memory, with no partial load left
        // behind.
        fuzz::check(same(m, Memory{}), "a refused file changes nothing");
        return 0;
    }
    // These hold for any file that loads, whatever sizes the input declares.
    fuzz::check(m.unit.size() == 128 && m.gas.size() == 128 &&
                    m.eventLog.size() == sim::detail::kEventLogSize &&
                    m.eeprom.size() == sim::detail::kEepromSize &&
                    m.dataFlash.size() <= sim::detail::kFlashSize && m.identity.serial.size() <= 10,
                "the memory keeps its sizes");
    // The round trip goes through a separate file and a fresh Memory and error string, so nothing
    // of the first load carries over.
    fuzz::check(sim::detail::saveMemoryFile(again.toStdString(), m), "the memory is saved");
    Memory back;
    std::string error2;
    fuzz::check(sim::detail::loadMemoryFile(again.toStdString(), back, &error2),
                "a saved memory loads");
    fuzz::check(same(m, back), "a saved memory loads as it was");
    return 0;
}
