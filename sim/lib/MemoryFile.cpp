// The virtual detector's memory file: an INI-like text with hexadecimal dumps.
//
//   [identity]            pid, hw, sw, sensor, life = numbers; serial = text
//                         (or serial-hex = bytes when it is not plain printable text)
//   [readings]            <mode> = <reading> <adc> <status> <alarm>, mode 0..14
//   [unit] [gas]          exactly 128 bytes
//   [eventlog]            up to 1024 bytes, the rest reads as zeros (empty entries)
//   [eeprom]              up to 2048 bytes, the rest reads as 0xFF
//   [dataflash]           size = <size query answer>, then up to 1081344 bytes; the rest
//                         reads as 0xFF (erased)
//
// Bytes are written as two hexadecimal digits separated by blanks, any number per line.
// Lines starting with '#' or ';' and blank lines are ignored. Sections that the file
// leaves out keep their current content.

#include "DetectorCore.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace sim::detail {

namespace {

// Reads and writes the memory file that holds a Memory. loadMemoryFile parses into a copy of the
// caller's Memory line by line, keeping the current section name and collecting the hex lines of a
// block section in one shared buffer; the `finish` step checks and stores that buffer whenever a
// new header or the end of the file arrives. Only a file that parses completely replaces `out`.
// saveMemoryFile writes every section in a fixed order in the layout the loader reads, and the
// small helpers above it do trimming, hex parsing and bounded decimal parsing.
constexpr std::streamoff kMaxFileSize = 16 * 1024 * 1024;

// Strips blanks, tabs and carriage returns at both ends, so files with CRLF line ends parse too;
// an all-blank string gives an empty one.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns -1 for any character that is not a hex digit, which callers treat as a failed parse.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each blank-separated token must be exactly two hex digits, so "A" or "0x1F" fails. Bytes are
// appended to `out`, so tokens before a bad one are already pushed; the loader then abandons the
// whole load.
bool parseHexLine(const std::string& line, std::vector<uint8_t>& out) {
    std::istringstream in(line);
    std::string token;
    while (in >> token) {
        if (token.size() != 2) return false;
        const int hi = hexDigit(token[0]);
        const int lo = hexDigit(token[1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Parses the whole text as a decimal number: trailing characters, a leading '+' or a value outside
// [lo, hi] fail. For example "256" with hi 255 is refused.
bool parseNumber(const std::string& text, long long lo, long long hi, long long& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

// A leading or trailing space would be lost by trim() on load, and control or non-ASCII bytes do
// not fit a text line, so such serials are written as serial-hex instead. An empty serial counts
// as printable and reads back empty.
bool printable(const std::string& s) {
    if (s.empty()) return true;
    if (s.front() == ' ' || s.back() == ' ') return false;
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Writes `perLine` bytes per line in uppercase hex, with a shorter last line; n of zero writes
// nothing. For example, 128 bytes at 16 a line give 8 lines.
void writeHex(std::ostream& out, const uint8_t* data, size_t n, size_t perLine) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    for (size_t i = 0; i < n; ++i) {
        if (!line.empty()) line += ' ';
        line += digits[data[i] >> 4];
        line += digits[data[i] & 15];
        if ((i + 1) % perLine == 0 || i + 1 == n) {
            out << line << '\n';
            line.clear();
        }
    }
}

} // namespace

bool loadMemoryFile(const std::string& path, Memory& out, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = path + ": " + message;
        return false;
    };
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("cannot open the file");
    file.seekg(0, std::ios::end);
    // The size is checked before any parsing, so an oversized file is refused without reading its
    // lines.
    if (file.tellg() > kMaxFileSize) return fail("the file is too large for a memory file");
    file.seekg(0);

    // Parsing into a copy means sections the file leaves out keep the caller's content, and any
    // failure leaves `out` untouched.
    Memory m = out;
    std::set<std::string> seen;
    std::string section;
    std::vector<uint8_t> bytes;
    int lineNo = 0;

    // Ends the hex section being read: checks its size and stores it.
    auto finish = [&]() -> std::string {
        // `bytes` holds every hex line since the last header. In [identity] and [readings] it
        // stays empty and nothing is stored. A [dataflash] with only a size line leaves the data
        // flash empty, so all of it reads as erased.
        const size_t n = bytes.size();
        if (section == "unit" || section == "gas") {
            if (n != 128) return "[" + section + "] holds " + std::to_string(n) + " bytes, not 128";
            auto& block = section == "unit" ? m.unit : m.gas;
            std::copy(bytes.begin(), bytes.end(), block.begin());
        } else if (section == "eventlog") {
            if (n > kEventLogSize) return "[eventlog] holds more than 1024 bytes";
            bytes.resize(kEventLogSize, 0);
            m.eventLog = bytes;
        } else if (section == "eeprom") {
            if (n > kEepromSize) return "[eeprom] holds more than 2048 bytes";
            bytes.resize(kEepromSize, 0xFF);
            m.eeprom = bytes;
        } else if (section == "dataflash") {
            if (n > kFlashSize) return "[dataflash] holds more than 1081344 bytes";
            m.dataFlash = bytes;
        }
        // Cleared so the next section starts from an empty buffer.
        bytes.clear();
        return {};
    };

    std::string raw;
    while (std::getline(file, raw)) {
        ++lineNo;
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        if (line.front() == '[') {
            if (line.back() != ']') return fail(where + "broken section header");
            // The previous section is finished before the name changes, so its size errors name
            // the right section.
            if (auto e = finish(); !e.empty()) return fail(e);
            // Names are lowercased, so [EEPROM] and [eeprom] are the same section.
            section = lower(trim(line.substr(1, line.size() - 2)));
            static const std::set<std::string> known{"identity", "readings", "unit",     "gas",
                                                     "eventlog", "eeprom",   "dataflash"};
            if (!known.count(section)) return fail(where + "unknown section [" + section + "]");
            // A second copy of a section is refused rather than letting it replace the first.
            if (!seen.insert(section).second)
                return fail(where + "section [" + section + "] appears twice");
            continue;
        }
        if (section.empty()) return fail(where + "text before the first section");

        const auto eq = line.find('=');
        // In [dataflash] a line with '=' is the size key and every other line is hex; [identity]
        // and [readings] hold only key = value lines.
        if (section == "identity" || section == "readings" ||
            (section == "dataflash" && eq != std::string::npos)) {
            if (eq == std::string::npos) return fail(where + "expected key = value");
            const std::string key = lower(trim(line.substr(0, eq)));
            const std::string value = trim(line.substr(eq + 1));
            long long v = 0;
            if (section == "dataflash") {
                if (key != "size") return fail(where + "unknown key " + key);
                if (!parseNumber(value, 0, 0xFFFFFFFFLL, v)) return fail(where + "bad size");
                m.dataFlashSizeReply = static_cast<uint32_t>(v);
            } else if (section == "readings") {
                long long mode = 0;
                if (!parseNumber(key, 0, kSensorModes - 1, mode))
                    return fail(where + "sensor mode must be 0 to 14");
                std::istringstream in(value);
                std::string f[4];
                std::string more;
                long long r = 0, adc = 0, status = 0, alarm = 0;
                // Exactly four fields are required: a fifth token read into `more` makes the line
                // fail, as does any field outside its type's range.
                if (!(in >> f[0] >> f[1] >> f[2] >> f[3]) || (in >> more) ||
                    !parseNumber(f[0], -32768, 32767, r) || !parseNumber(f[1], 0, 65535, adc) ||
                    !parseNumber(f[2], 0, 255, status) || !parseNumber(f[3], 0, 255, alarm))
                    return fail(where + "expected reading adc status alarm");
                m.readings[mode] =
                    Reading{static_cast<int16_t>(r), static_cast<uint16_t>(adc),
                            static_cast<uint8_t>(status), static_cast<uint8_t>(alarm)};
            } else if (key == "serial" || key == "serial-hex") {
                std::string serial = value;
                if (key == "serial-hex") {
                    std::vector<uint8_t> b;
                    if (!parseHexLine(value, b)) return fail(where + "bad hexadecimal byte");
                    serial.assign(b.begin(), b.end());
                }
                if (serial.size() > 10) return fail(where + "the serial has more than 10 bytes");
                m.identity.serial = serial;
            } else {
                // Only life is 32 bits wide; pid, hw, sw and sensor are single bytes, so 256 is
                // refused for them.
                const long long max = key == "life" ? 0xFFFFFFFFLL : 255;
                if (!parseNumber(value, 0, max, v)) return fail(where + "bad value for " + key);
                if (key == "pid")
                    m.identity.pid = static_cast<uint8_t>(v);
                else if (key == "hw")
                    m.identity.hw = static_cast<uint8_t>(v);
                else if (key == "sw")
                    m.identity.sw = static_cast<uint8_t>(v);
                else if (key == "sensor")
                    m.identity.sensor = static_cast<uint8_t>(v);
                else if (key == "life")
                    m.identity.life = static_cast<uint32_t>(v);
                else
                    return fail(where + "unknown key " + key);
            }
            continue;
        }
        if (!parseHexLine(line, bytes)) return fail(where + "bad hexadecimal byte");
        // This per-line check uses the largest block, kFlashSize, to bound how far the buffer can
        // grow; the tighter per-section limits are applied in finish().
        if (bytes.size() > kFlashSize) return fail(where + "too many bytes in [" + section + "]");
    }
    // bad() separates a real read error from the ordinary end of file that ends the getline loop.
    if (file.bad()) return fail("read error");
    // The last section has no following header, so it is finished here.
    if (auto e = finish(); !e.empty()) return fail(e);
    out = std::move(m);
    return true;
}

bool saveMemoryFile(const std::string& path, const Memory& m) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "# Virtual detector memory (multi-byte values of the blocks most significant first)\n";
    out << "[identity]\n";
    out << "pid = " << int(m.identity.pid) << "\nhw = " << int(m.identity.hw)
        << "\nsw = " << int(m.identity.sw) << "\nsensor = " << int(m.identity.sensor)
        << "\nlife = " << m.identity.life << '\n';
    // Only the first 10 bytes are written, matching the 10-byte limit the loader enforces.
    const std::string serial = m.identity.serial.substr(0, 10); // what the detector sends
    if (printable(serial)) {
        out << "serial = " << serial << '\n';
    } else {
        out << "serial-hex = ";
        writeHex(out, reinterpret_cast<const uint8_t*>(serial.data()), serial.size(), 10);
    }
    out << "\n[readings]\n# mode = reading adc status alarm\n";
    for (int i = 0; i < kSensorModes; ++i) {
        const Reading& r = m.readings[i];
        // Modes 3 to 14 that are all zero are left out. Loading the file into another Memory keeps
        // those modes as they already were there.
        if (i > 2 && r.reading == 0 && r.adc == 0 && r.status == 0 && r.alarm == 0) continue;
        out << i << " = " << r.reading << ' ' << r.adc << ' ' << int(r.status) << ' '
            << int(r.alarm) << '\n';
    }
    out << "\n[unit]\n";
    writeHex(out, m.unit.data(), m.unit.size(), 16);
    out << "\n[gas]\n";
    writeHex(out, m.gas.data(), m.gas.size(), 16);
    out << "\n[eventlog]\n";
    writeHex(out, m.eventLog.data(), m.eventLog.size(), 16);
    out << "\n[eeprom]\n";
    writeHex(out, m.eeprom.data(), m.eeprom.size(), 16);
    // The erased tail of the data flash is left out; one 11-byte record a line.
    size_t used = m.dataFlash.size();
    // Trailing 0xFF bytes are dropped because bytes past the end read as erased anyway. For
    // example, 22 bytes whose last 11 are 0xFF are written as one line.
    while (used > 0 && m.dataFlash[used - 1] == 0xFF)
        --used;
    out << "\n[dataflash]\nsize = " << m.dataFlashSizeReply << '\n';
    writeHex(out, m.dataFlash.data(), used, 11);
    out.flush();
    // good() after the flush also reports a failed write of buffered output.
    return out.good();
}

} // namespace sim::detail
