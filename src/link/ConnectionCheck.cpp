// The connection check's findings: bridges, driver, brltty, access, other holders,
// ModemManager and the handshake (ConnectionCheck.h).

#include "ConnectionCheck.h"

#include "CommInt.h"
#include "SGDComms.h"
#include "StUtils.h"
#include "TextFill.h"
#include "USBtoUART.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Every sentence and remedy is a language text; "{1}".. are the values it names (ports,
// processes, groups, the USB ID), filled in as found.
// LangText: 346-380

namespace {

// Compared with the "vendor:product" text built from sysfs in lowercase, so it must stay
// lowercase.
const QString kBridgeId = QStringLiteral("10c4:ea60");
const QString kUdevRule = QStringLiteral("/lib/udev/rules.d/60-kestra-cradle.rules");
// Must match the start of the link's "Port already assigned" refusal exactly; ProbePort cuts this
// prefix off to get the holder.
const QString kHeldPrefix = QStringLiteral("Port already assigned (open): ");

// A file that cannot be opened gives an empty string, so callers treat a missing sysfs, proc or
// udev file as an empty value. Only the first line is read, at most 4096 bytes, trimmed.
QString readLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readLine(4096)).trimmed();
}

// The process numbers whose command name (/proc/PID/comm) is `name`, in ascending order.
QStringList processesNamed(const QString& procRoot, const QString& name) {
    QStringList pids;
    // Only entries whose name parses as a number count as processes; other directories under the
    // proc root are skipped.
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool number = false;
        e.toLongLong(&number);
        if (number && readLine(procRoot + QLatin1Char('/') + e + QStringLiteral("/comm")) == name)
            pids << e;
    }
    // Sorted by number, not as text, so "9" comes before "10".
    std::sort(pids.begin(), pids.end(),
              [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
    return pids;
}

// The USB devices (their sysfs names, e.g. "1-1.2") whose vendor and product are the
// cradle bridge's.
QStringList bridgeUsbDevices(const QString& sysRoot) {
    QStringList found;
    const QString dir = sysRoot + QStringLiteral("/bus/usb/devices");
    for (const QString& e : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = dir + QLatin1Char('/') + e;
        // A device lacking either file gives an id such as ":" or ":ea60", which never equals
        // kBridgeId.
        const QString id = readLine(base + QStringLiteral("/idVendor")).toLower() +
                           QLatin1Char(':') +
                           readLine(base + QStringLiteral("/idProduct")).toLower();
        if (id == kBridgeId) found << e;
    }
    // Sorted so the joined list in a finding does not depend on directory order.
    found.sort();
    return found;
}

// Either the driver is registered with usb-serial or the module directory exists; both count as
// loaded.
bool driverLoaded(const QString& sysRoot) {
    return QFileInfo::exists(sysRoot + QStringLiteral("/bus/usb-serial/drivers/cp210x")) ||
           QFileInfo::exists(sysRoot + QStringLiteral("/module/cp210x"));
}

struct Group {
    QString name;
    gid_t gid = 0;
    QStringList members;
};

// Parses lines of the form name:password:gid:members. Lines with fewer than four fields or a
// non-numeric gid are skipped. Example: "dialout:x:20:" gives gid 20 and no members, because empty
// parts are dropped.
std::vector<Group> readGroups(const QString& path) {
    std::vector<Group> groups;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return groups;
    while (!f.atEnd()) {
        const QStringList parts =
            QString::fromLocal8Bit(f.readLine()).trimmed().split(QLatin1Char(':'));
        if (parts.size() < 4) continue;
        bool ok = false;
        const uint gid = parts[2].toUInt(&ok);
        if (!ok) continue;
        groups.push_back({parts[0], static_cast<gid_t>(gid),
                          parts[3].split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    return groups;
}

// Falls back to the number as text, e.g. "1005", when no group in the file has that gid.
QString groupName(const std::vector<Group>& groups, gid_t gid) {
    for (const Group& g : groups)
        if (g.gid == gid) return g.name;
    return QString::number(gid);
}

// Uses the effective user; gives the uid as a number when it has no passwd entry.
QString thisUser() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// The first getgroups call only asks for the count. The second may return fewer entries, or -1,
// which std::max clamps to an empty list. The effective gid is added when it is absent, since the
// supplementary list need not contain it.
std::vector<gid_t> thisProcessGroups() {
    std::vector<gid_t> groups;
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        groups.resize(static_cast<size_t>(n));
        groups.resize(static_cast<size_t>(std::max(0, ::getgroups(n, groups.data()))));
    }
    if (std::find(groups.begin(), groups.end(), ::getegid()) == groups.end())
        groups.push_back(::getegid());
    return groups;
}

// "crw-rw----" style permission text of a device.
QString modeText(mode_t mode) {
    // Character devices get 'c'; anything else gets '-'.
    QString t = S_ISCHR(mode) ? QStringLiteral("c") : QStringLiteral("-");
    const char* rwx = "rwxrwxrwx";
    // 0400 >> i walks from owner read down to other execute, so mode 0660 gives "crw-rw----".
    for (int i = 0; i < 9; ++i)
        t += (mode & (0400u >> i)) ? QLatin1Char(rwx[i]) : QLatin1Char('-');
    return t;
}

// The udev record of a tty ("c<major>:<minor>" under the udev data folder) sets
// ID_MM_DEVICE_IGNORE=1.
bool modemManagerIgnores(const CheckSystem& sys, const QString& device) {
    // The tty's "major:minor" from sysfs names its udev record, e.g. "188:0" becomes "c188:0". A
    // missing dev file or record gives false, so the port counts as not ignored.
    const QString tty = QFileInfo(device).fileName();
    const QString dev =
        readLine(sys.sysRoot + QStringLiteral("/class/tty/") + tty + QStringLiteral("/dev"));
    if (dev.isEmpty()) return false;
    QFile record(sys.udevDataDir + QStringLiteral("/c") + dev);
    if (!record.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : record.readAll().split('\n'))
        if (line.trimmed() == "E:ID_MM_DEVICE_IGNORE=1") return true;
    return false;
}

void add(ConnectionReport& r, bool problem, const QString& sentence, const QString& todo = {}) {
    r.findings.push_back({problem, sentence, todo});
}

// Why no cradle port exists.
void explainMissingBridge(const CheckSystem& sys, ConnectionReport& r) {
    const QStringList usb = bridgeUsbDevices(sys.sysRoot);
    // With no USB device of that ID present, the driver and brltty are not looked at.
    if (usb.isEmpty()) {
        add(r, true, FillText(LangText(348), {kBridgeId}), FillText(LangText(349), {kBridgeId}));
        return;
    }
    const QString where = usb.join(QStringLiteral(", "));
    // Set once a driver or brltty finding is given; the generic sentence is added only when
    // neither applies.
    bool explained = false;
    if (!driverLoaded(sys.sysRoot)) {
        add(r, true, FillText(LangText(350), {kBridgeId, where}), LangText(351));
        explained = true;
    }
    const QStringList brltty = processesNamed(sys.procRoot, QStringLiteral("brltty"));
    const bool installed = std::any_of(sys.brlttyPaths.begin(), sys.brlttyPaths.end(),
                                       [](const QString& p) { return QFileInfo::exists(p); });
    const QString stopIt = LangText(352);
    // A running brltty takes precedence over one that is only installed; the two sentences never
    // both appear.
    if (!brltty.isEmpty()) {
        add(r, true, FillText(LangText(353), {brltty.join(QStringLiteral(", ")), kBridgeId}),
            stopIt);
        explained = true;
    } else if (installed) {
        add(r, true, FillText(LangText(354), {kBridgeId}), stopIt);
        explained = true;
    }
    if (!explained) add(r, true, FillText(LangText(355), {kBridgeId, where}), LangText(356));
}

// What a refused open means.
void explainProbe(const CheckSystem& sys, const PortProbe& p, ConnectionReport& r) {
    if (p.error == 0) {
        add(r, false, FillText(LangText(357), {p.device}));
        return;
    }
    // A permission refusal. A user name set in CheckSystem overrides the effective user, and
    // preset process groups override getgroups.
    if (p.error == EACCES || p.error == EPERM) {
        const QString user = sys.userName.isEmpty() ? thisUser() : sys.userName;
        const std::vector<Group> groups = readGroups(sys.groupFile);
        const std::vector<gid_t> mine =
            sys.processGroupsSet ? sys.processGroups : thisProcessGroups();
        QStringList mineNames;
        for (gid_t g : mine)
            mineNames << groupName(groups, g);
        // When stat failed, the group and mode read "?" and listed stays false, so the udev-rule
        // remedy is chosen.
        const QString devGroup = p.stated ? groupName(groups, p.gid) : QStringLiteral("?");
        const QString sentence =
            FillText(LangText(358),
                     {user, p.device, devGroup, p.stated ? modeText(p.mode) : QStringLiteral("?"),
                      mineNames.isEmpty() ? LangText(359) : mineNames.join(QStringLiteral(", "))});
        bool listed = false;
        for (const Group& g : groups)
            if (p.stated && g.gid == p.gid && g.members.contains(user)) listed = true;
        const bool has = std::find(mine.begin(), mine.end(), p.gid) != mine.end();
        // The group file lists the user in the device's group, but this process lacks it: the
        // sentence is extended and the re-login remedy is given instead of the udev rule.
        if (listed && !has) {
            add(r, true, sentence + QLatin1Char(' ') + FillText(LangText(360), {devGroup}),
                FillText(LangText(361), {devGroup}));
        } else {
            add(r, true, sentence, FillText(LangText(362), {kUdevRule, devGroup, user}));
        }
        return;
    }
    if (p.error == EBUSY || p.error == EWOULDBLOCK) {
        // The holder is empty when the refusal came from the exclusive lock rather than from the
        // link's process scan.
        if (!p.holder.isEmpty()) {
            add(r, true, FillText(LangText(363), {p.device, p.holder}), LangText(364));
        } else {
            add(r, true, FillText(LangText(365), {p.device}), FillText(LangText(366), {p.device}));
        }
        return;
    }
    if (p.error == ENOENT || p.error == ENODEV || p.error == ENXIO) {
        add(r, true, FillText(LangText(367), {p.device}), LangText(368));
        return;
    }
    // Any other errno: the link's message is shown trimmed.
    add(r, true, FillText(LangText(369), {p.device, p.message.trimmed()}),
        FillText(LangText(370), {p.device}));
}

} // namespace

PortProbe ProbePort(const QString& device) {
    PortProbe p;
    p.device = device;
    struct stat st {};
    // Stat runs before the open, so a refused open still reports owner, group and mode; stated
    // stays false when stat fails.
    if (::stat(QFile::encodeName(device).constData(), &st) == 0) {
        p.stated = true;
        p.uid = st.st_uid;
        p.gid = st.st_gid;
        p.mode = st.st_mode;
    }
    TComm port;
    port.SetDeviceName(device);
    try {
        port.Open();
        port.Close();
    } catch (const ECommError& e) {
        // A code of 0 or below becomes EIO, so a failed open is never read as success (error 0).
        p.error = e.ErrorCode > 0 ? e.ErrorCode : EIO;
        p.message = e.Message();
        // The link's refusal names the holder: "...(open): <program> (process <pid>) (Error...".
        if (p.message.startsWith(kHeldPrefix)) {
            QString rest = p.message.mid(kHeldPrefix.size());
            const qsizetype end = rest.lastIndexOf(QStringLiteral(" (Error:"));
            p.holder = end >= 0 ? rest.left(end) : rest;
        }
        // Close does nothing on a closed port, so it is harmless after a failed Open.
        port.Close();
    }
    return p;
}

std::vector<HandshakeTry> LinkHandshake(const std::vector<QString>& devices, float timeoutSeconds,
                                        const std::function<void()>& onIdle) {
    std::vector<HandshakeTry> tries;
    // Refreshes USBPortList. Each device is mapped to its port number via PortDevicePath, and the
    // last match wins. A device with no number (0) is skipped and records no try.
    FindUSBPorts();
    for (const QString& device : devices) {
        uint8_t number = 0;
        for (uint8_t n : USBPortList)
            if (PortDevicePath(n) == device) number = n;
        if (number == 0) continue;
        HandshakeTry t;
        t.device = device;
        TComSGD link;
        link.OnIdle = onIdle;
        // The time covers both the open and the connect. An ECommError from either becomes
        // stPortError with its message.
        QElapsedTimer clock;
        clock.start();
        try {
            link.ComOpen(number);
            t.status = link.Connect(timeoutSeconds);
        } catch (const ECommError& e) {
            t.status = stPortError;
            t.message = e.Message().trimmed();
        }
        t.ms = clock.elapsed();
        // CloseUSB is given the status; an error while closing is swallowed so the try is still
        // recorded.
        try {
            link.CloseUSB(t.status);
        } catch (const ECommError&) {}
        tries.push_back(t);
        // Stops at the first device that answers, so later devices get no try.
        if (t.status == 0) break;
    }
    return tries;
}

QString ConnectionReport::Text() const {
    QString text;
    for (const CheckFinding& f : findings) {
        // Mark language texts: 347 for a problem, 346 otherwise.
        text += (f.problem ? LangText(347) : LangText(346)) + QStringLiteral(": ") + f.sentence +
                QLatin1Char('\n');
        if (!f.todo.isEmpty()) text += QStringLiteral("  -> ") + f.todo + QLatin1Char('\n');
    }
    return text;
}

ConnectionReport CheckConnection(const CheckSystem& sys) {
    ConnectionReport r;
    const std::vector<QString> bridges = BridgeDevices(sys.sysRoot);
    // Bridges come first; extra ports already among them are not added twice.
    std::vector<QString> ports = bridges;
    for (const QString& x : sys.extraPorts)
        if (std::find(ports.begin(), ports.end(), x) == ports.end()) ports.push_back(x);

    if (bridges.empty()) {
        explainMissingBridge(sys, r);
    } else {
        QStringList names;
        for (const QString& b : bridges)
            names << b;
        add(r, false, FillText(LangText(371), {names.join(QStringLiteral(", "))}));
    }

    std::vector<QString> opened;
    for (const QString& device : ports) {
        // An injected probe replaces the real open (fake trees in tests).
        const PortProbe p = sys.probe ? sys.probe(device) : ProbePort(device);
        explainProbe(sys, p, r);
        // Only ports that opened are offered to the handshake, in this order.
        if (p.error == 0) opened.push_back(device);
    }

    // ModemManager is checked against the bridges only, not the extra ports, and only while a
    // process of that name runs.
    const QStringList mm = processesNamed(sys.procRoot, QStringLiteral("ModemManager"));
    if (!mm.isEmpty()) {
        for (const QString& device : bridges) {
            if (modemManagerIgnores(sys, device)) {
                add(r, false, FillText(LangText(372), {device}));
            } else {
                add(r, true, FillText(LangText(373), {mm.join(QStringLiteral(", ")), device}),
                    FillText(LangText(374), {kUdevRule}));
            }
        }
    }

    if (sys.handshake) {
        // With no opened port, the handshake function is not called; one problem finding is added
        // instead.
        if (opened.empty()) {
            add(r, true, LangText(375));
        } else {
            for (const HandshakeTry& t : sys.handshake(opened)) {
                // Any answering try sets answered; a status that is neither 0 nor stPortError
                // counts as no answer.
                if (t.status == 0) {
                    r.answered = true;
                    add(r, false, FillText(LangText(376), {t.device, QString::number(t.ms)}));
                } else if (t.status == stPortError) {
                    add(r, true,
                        FillText(LangText(377), {t.device, QString::number(t.ms), t.message}),
                        LangText(378));
                } else {
                    add(r, true, FillText(LangText(379), {t.device, QString::number(t.ms)}),
                        LangText(380));
                }
            }
        }
    }
    return r;
}
