// Bridge discovery from sysfs and the port numbers kept for the process (USBtoUART.h).

#include "USBtoUART.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <mutex>
#include <string>

// Rebuilt by FindUSBPorts and emptied by ResetUSBPorts, each time under the state lock.
std::vector<uint8_t> USBPortList;

namespace {

// With numbering from 1, bridges and extra ports share 255 numbers in all, each fitting a uint8_t.
constexpr int kMaxPort = 255;
const std::string kBridgeDriver = "cp210x";

struct Extra {
    QString path;
    uint8_t number;
};

// One instance per process, reached through state(); every member is read or changed only while
// lock is held.
struct State {
    std::mutex lock;
    QString root = QStringLiteral("/sys");
    int next = 1;                            // the next number to give; numbers are never reused
    std::map<QString, uint8_t> bridges;      // identity key -> number, for the process's life
    std::map<uint8_t, QString> bridgeDevice; // number -> device path, as last found
    std::vector<Extra> extras;               // in the order added
};

// A function-local static is built on first call, thread-safely in C++11 and later, so no caller
// sees an unbuilt mutex.
State& state() {
    static State s;
    return s;
}

// Path order that reads numbers as numbers: 1-1.2 before 1-1.10, usb2 before usb10.
bool naturalLess(const std::string& a, const std::string& b) {
    // Digit runs compare as numbers, all else byte by byte. Example "1-1.2" vs "1-1.10": equal up
    // to the last dot, then runs "2" and "10" have lengths 1 and 2, so the shorter run wins and
    // 1-1.2 sorts first.
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Leading zeros are skipped but a run's last digit is kept, so "007" compares as "7"
            // and "0" stays "0".
            while (i < a.size() && a[i] == '0' && i + 1 < a.size() && digit(a[i + 1]))
                ++i;
            while (j < b.size() && b[j] == '0' && j + 1 < b.size() && digit(b[j + 1]))
                ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            // With leading zeros gone, a longer run is a bigger number; only runs of equal length
            // need the compare below.
            if (ei - i != ej - j) return ei - i < ej - j;
            const int c = a.compare(i, ei - i, b, j, ej - j);
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
        } else {
            // Comparing as unsigned char keeps bytes above 0x7F after ASCII whether or not char is
            // signed.
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One string is used up; the one with fewer characters left sorts first, and equal strings
    // give false, as a strict order needs.
    return a.size() - i < b.size() - j;
}

// The fully resolved path, or empty when it does not resolve.
std::string resolved(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so it is released with free
    // once copied.
    char* p = ::realpath(path.c_str(), nullptr);
    if (!p) return {};
    std::string out(p);
    std::free(p);
    return out;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct Found {
    std::string physical; // resolved path of the USB interface
    QString key;          // the interface's name, e.g. 1-1.2:1.0
    QString device;       // /dev/ttyUSBn
};

// The cp210x ttys under <root>/class/tty; false when that folder cannot be read.
bool enumerateBridges(const QString& root, std::vector<Found>& out) {
    const std::string classDir = QFile::encodeName(root).toStdString() + "/class/tty";
    DIR* dir = ::opendir(classDir.c_str());
    if (!dir) return false;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on error; only errno tells them apart, so it is
        // cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            // On a read error the entries gathered so far are still kept and sorted; only the
            // return value reports it.
            ok = errno == 0;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // For a USB serial tty, "device" is the usb-serial port below the USB interface,
        // and that port's "driver" is the usb-serial driver that serves it.
        const std::string port = resolved(classDir + "/" + name + "/device");
        // A tty whose device link does not resolve is skipped.
        if (port.empty()) continue;
        const std::string driver = resolved(port + "/driver");
        // Only the driver's last path component is compared, so the match is by driver name alone.
        if (driver.empty() || baseName(driver) != kBridgeDriver) continue;
        const std::string interface = dirName(port);
        if (interface.empty()) continue;
        out.push_back({interface, QString::fromStdString(baseName(interface)),
                       QStringLiteral("/dev/") + QFile::decodeName(name.c_str())});
    }
    ::closedir(dir);
    // readdir gives no defined order; sorting by physical path, then device, makes numbering
    // stable for the same sockets.
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
        if (a.physical != b.physical) return naturalLess(a.physical, b.physical);
        return naturalLess(a.device.toStdString(), b.device.toStdString());
    });
    return ok;
}

} // namespace

uint8_t FindUSBPorts() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The list and the number-to-device map describe only this discovery; bridges and next are
    // kept so a replugged bridge gets its old number.
    USBPortList.clear();
    s.bridgeDevice.clear();

    std::vector<Found> found;
    const bool enumerated = enumerateBridges(s.root, found);
    if (enumerated) {
        for (const Found& f : found) {
            auto it = s.bridges.find(f.key);
            if (it == s.bridges.end()) {
                // When numbers run out, a new bridge is left out of this discovery while numbered
                // bridges are still listed.
                if (s.next > kMaxPort) continue; // every number is taken
                it = s.bridges.emplace(f.key, static_cast<uint8_t>(s.next++)).first;
            }
            // Ttys on one interface share a key and a number; only the first in sorted order is
            // kept.
            if (s.bridgeDevice.count(it->second)) continue; // one interface, one port
            s.bridgeDevice[it->second] = f.device;
            USBPortList.push_back(it->second);
        }
    }
    for (const Extra& x : s.extras)
        USBPortList.push_back(x.number);

    if (!USBPortList.empty()) return 0;
    // Example: unreadable sysfs with one extra port gives 0, with none kEnumerationFailed;
    // readable sysfs with no bridges and no extras gives 255.
    return enumerated ? 255 : kEnumerationFailed;
}

uint8_t GetUSBComPort(const QString& sPath) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The key is an interface name, not a device path; an unplugged bridge keeps its number here.
    const auto it = s.bridges.find(sPath);
    return it == s.bridges.end() ? 0 : it->second;
}

QString PortDevicePath(uint8_t nPort) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Numbers come from one counter, so a number is never both a bridge's and an extra's.
    if (const auto it = s.bridgeDevice.find(nPort); it != s.bridgeDevice.end()) return it->second;
    for (const Extra& x : s.extras)
        if (x.number == nPort) return x.path;
    return {};
}

uint8_t AddExtraPort(const QString& devicePath) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (devicePath.isEmpty()) return 0;
    for (const Extra& x : s.extras)
        if (x.path == devicePath) return x.number;
    // Past kMaxPort no new extra is numbered, though an existing path is still found by the loop
    // above.
    if (s.next > kMaxPort) return 0;
    const auto number = static_cast<uint8_t>(s.next++);
    s.extras.push_back({devicePath, number});
    return number;
}

std::vector<QString> BridgeDevices(const QString& sysRoot) {
    std::vector<Found> found;
    // Uses the given root and ignores the failure flag, returning whatever was gathered; no
    // numbers change.
    enumerateBridges(sysRoot, found);
    std::vector<QString> devices;
    for (const Found& f : found)
        devices.push_back(f.device);
    return devices;
}

namespace {
// Copying the root under the lock lets the enumeration that follows run unlocked.
QString currentRoot() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.root;
}
} // namespace

std::vector<CradlePort> CradlePorts() {
    std::vector<Found> found;
    enumerateBridges(currentRoot(), found);
    std::vector<CradlePort> cradles;
    for (const Found& f : found) {
        const bool seen = std::any_of(cradles.begin(), cradles.end(),
                                      [&](const CradlePort& c) { return c.key == f.key; });
        if (!seen) cradles.push_back({f.key, f.device, f.key}); // one interface, one cradle
    }
    // No lock is held here, so ExtraPortPaths can take it.
    for (const QString& path : ExtraPortPaths())
        cradles.push_back({path, path, QString()});
    return cradles;
}

QString BridgeDevicePath(const QString& key) {
    std::vector<Found> found;
    enumerateBridges(currentRoot(), found);
    // The first match in sorted order wins, the same tty FindUSBPorts would pick for this key.
    for (const Found& f : found)
        if (f.key == key) return f.device;
    return {};
}

std::vector<QString> ExtraPortPaths() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<QString> paths;
    for (const Extra& x : s.extras)
        paths.push_back(x.path);
    return paths;
}

void SetSysfsRoot(const QString& root) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.root = root;
}

void ResetUSBPorts() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only this reset lets numbers be given again; it also drops every extra.
    s.next = 1;
    s.bridges.clear();
    s.bridgeDevice.clear();
    s.extras.clear();
    USBPortList.clear();
}
