#pragma once
// The connection check: looks at everything between the tool and the detector on this
// machine and says, for each finding, in one plain sentence what is the matter and what to
// do about it. Shared by the window (Etc > Connection Check) and `sgdtool doctor`.
//
// What it looks at:
// - the cp210x ttys in sysfs (as the bridge discovery finds them) and the extra ports;
// - without any port: whether a USB device 10c4:ea60 (the cradle's bridge) is present at
//   all, whether the cp210x driver is loaded, and whether brltty (which claims that USB ID
//   for braille displays, so the tty never appears) is running or installed;
// - each port opened as the link opens it: a refused open is explained (EACCES: the
//   user's groups against the device's group and mode, a re-login pending when the group
//   database lists the user but this process lacks the group; EBUSY or a lock: the program
//   and process that hold it, found by the link's own check);
// - ModemManager running while a bridge's udev record does not tell it to ignore the port;
// - the handshake on each port in turn, answered or not, with the time it took.
//
// Every path the check reads can be redirected, so tests run it on fake trees.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

struct CheckFinding {
    bool problem = false; // false: a fact that is in order
    QString sentence;     // what was found
    QString todo;         // what to do about it; empty when nothing is to be done
};

// How opening a port went, as the link opens it.
struct PortProbe {
    QString device;
    int error = 0;       // 0 when it opened, else the errno (EACCES, EBUSY, EWOULDBLOCK, ENOENT...)
    QString message;     // the link's error text
    QString holder;      // the program holding it, "name (process N)"; empty when unknown
    bool stated = false; // the device's owner, group and mode below were read
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// Opens `device` as the link does (exclusively, refusing a port another program holds) and
// closes it again.
PortProbe ProbePort(const QString& device);

// The handshake on one port.
struct HandshakeTry {
    QString device;
    uint8_t status = 0; // 0 answered, 160 no answer, 161 the port failed
    qint64 ms = 0;      // time it took
    QString message;    // the port's error text for 161
};

// Where the check looks; the defaults are this machine's.
struct CheckSystem {
    QString sysRoot = QStringLiteral("/sys");
    QString procRoot = QStringLiteral("/proc");
    QString groupFile = QStringLiteral("/etc/group");
    QString udevDataDir = QStringLiteral("/run/udev/data");
    QStringList brlttyPaths = {QStringLiteral("/usr/bin/brltty"), QStringLiteral("/bin/brltty"),
                               QStringLiteral("/usr/sbin/brltty"), QStringLiteral("/sbin/brltty")};
    // Ports to check besides the bridges (--port, the virtual detector).
    std::vector<QString> extraPorts;
    // The user and the groups this process has; unset: this process's own.
    QString userName;
    std::vector<gid_t> processGroups;
    bool processGroupsSet = false;
    // Opens a port; unset: ProbePort.
    std::function<PortProbe(const QString& device)> probe;
    // Tries the handshake on the ports that opened, in order, until one answers; unset: no
    // handshake is tried (the caller has no link).
    std::function<std::vector<HandshakeTry>(const std::vector<QString>& devices)> handshake;
};

struct ConnectionReport {
    std::vector<CheckFinding> findings;
    bool answered = false; // a detector answered the handshake

    // Every finding on its own line after its mark (language texts 346 "OK" and 347
    // "PROBLEM", then ": "), its remedy on the next line after "  -> ". The sentences are in
    // the language loaded when the check ran.
    QString Text() const;
};

ConnectionReport CheckConnection(const CheckSystem& system);

// The handshake tried with the link itself on each device in turn (stops at the first
// answer), `timeoutSeconds` per device; `onIdle` is called during the waits (a window keeps
// itself painted with it).
std::vector<HandshakeTry> LinkHandshake(const std::vector<QString>& devices, float timeoutSeconds,
                                        const std::function<void()>& onIdle = {});
