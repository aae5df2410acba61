// The connection check on fake sysfs, /proc, group and udev trees (one table of situations
// and the sentence each gives), and on real pseudo-terminals for a refused open.
#include "ConnectionCheck.h"
#include "LanguageTexts.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A machine laid out as the check reads it: sysfs (tty class, USB devices, drivers), /proc
// (process names), the group database, the udev records and a place for programs.
class FakeMachine {
  public:
    // Builds an empty tree in a fresh temporary directory with a group file where dialout has gid
    // 20 and tech gid 1000; refused() defaults to gid 20 and system() gives the process only group
    // 1000, so a plain refusal reads as tech not being in dialout.
    FakeMachine() : root(testsupport::freshTempDir()) {
        QDir d(root);
        for (const char* p : {"sys/class/tty", "sys/bus/usb/devices", "proc", "udev", "bin"})
            d.mkpath(QString::fromLatin1(p));
        write("group", "root:x:0:\ndialout:x:20:\ntech:x:1000:\n");
    }

    // The cradle's USB device, without any tty.
    void plugBridge() {
        // Creates the bridge's sysfs device with its vendor and product IDs and links it under
        // bus/usb/devices as 1-1.2, the name the findings quote. Calling it twice, or after
        // addTty, fails the symlink assertion because the link already exists.
        const QString dev = root + "/sys/devices/pci0000:00/usb1/1-1.2";
        QDir().mkpath(dev);
        write("sys/devices/pci0000:00/usb1/1-1.2/idVendor", "10c4\n");
        write("sys/devices/pci0000:00/usb1/1-1.2/idProduct", "ea60\n");
        link(dev, root + "/sys/bus/usb/devices/1-1.2");
    }
    // Some other USB device.
    void plugOther() {
        // Same layout at 1-1.3 with a different ID pair, so a USB device is present but no cradle.
        const QString dev = root + "/sys/devices/pci0000:00/usb1/1-1.3";
        QDir().mkpath(dev);
        write("sys/devices/pci0000:00/usb1/1-1.3/idVendor", "0403\n");
        write("sys/devices/pci0000:00/usb1/1-1.3/idProduct", "6001\n");
        link(dev, root + "/sys/bus/usb/devices/1-1.3");
    }
    // The check sees the driver only as this directory; nothing inside it is needed.
    void loadDriver() { QDir().mkpath(root + "/sys/bus/usb-serial/drivers/cp210x"); }
    // The driver made ttyUSB0 (device number 188:0) for the bridge.
    void addTty() {
        // addTty plugs the bridge and loads the driver itself, so situations call it alone; the
        // 188:0 written to dev matches the udev records named c188:0 that the ModemManager rows
        // write.
        plugBridge();
        loadDriver();
        const QString port = root + "/sys/devices/pci0000:00/usb1/1-1.2/1-1.2:1.0/ttyUSB0";
        QDir().mkpath(port + "/tty/ttyUSB0");
        write("sys/devices/pci0000:00/usb1/1-1.2/1-1.2:1.0/ttyUSB0/tty/ttyUSB0/dev", "188:0\n");
        // These three links let the check walk from class/tty/ttyUSB0 back to the port directory,
        // its driver and the bridge above it.
        link(root + "/sys/bus/usb-serial/drivers/cp210x", port + "/driver");
        link(port, port + "/tty/ttyUSB0/device");
        link(port + "/tty/ttyUSB0", root + "/sys/class/tty/ttyUSB0");
    }
    // A process appears as proc/<pid>/comm holding its name and a newline.
    void run(const QString& pid, const QString& name) {
        QDir().mkpath(root + "/proc/" + pid);
        write("proc/" + pid + "/comm", (name + "\n").toUtf8());
    }
    // Truncates, so writing a path again replaces its contents, as ReloginPending does with the
    // group file. A failed ASSERT here only returns from this function.
    void write(const QString& rel, const QByteArray& text) {
        QFile f(root + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << rel.toStdString();
        f.write(text);
    }

    // Points every path the check reads into the tree and fixes the identity: user tech whose
    // process holds group 1000 alone. brlttyPaths names a file that exists only once a situation
    // writes bin/brltty.
    CheckSystem system() const {
        CheckSystem s;
        s.sysRoot = root + "/sys";
        s.procRoot = root + "/proc";
        s.groupFile = root + "/group";
        s.udevDataDir = root + "/udev";
        s.brlttyPaths = {root + "/bin/brltty"};
        s.userName = QStringLiteral("tech");
        s.processGroups = {1000};
        s.processGroupsSet = true;
        return s;
    }

    const QString root;

  private:
    // The link target is made relative to the link's own directory, so it resolves inside the
    // temporary root.
    static void link(const QString& target, const QString& linkPath) {
        const QString rel = QDir(QFileInfo(linkPath).path()).relativeFilePath(target);
        ASSERT_EQ(
            ::symlink(QFile::encodeName(rel).constData(), QFile::encodeName(linkPath).constData()),
            0)
            << linkPath.toStdString();
    }
};

// A probe that opened the port: only the device is set, error keeps its default.
PortProbe opened(const QString& device) {
    PortProbe p;
    p.device = device;
    return p;
}

// A probe refused with the given errno; stated marks gid and mode as known. The defaults, group 20
// and a character device with 0660, are what the sentences render as group dialout and crw-rw----.
PortProbe refused(const QString& device, int error, gid_t gid = 20, mode_t mode = S_IFCHR | 0660,
                  const QString& holder = {}) {
    PortProbe p;
    p.device = device;
    p.error = error;
    p.stated = true;
    p.gid = gid;
    p.mode = mode;
    p.holder = holder;
    return p;
}

// One table row: arrange changes the machine and the check's inputs, and a finding whose sentence
// equals the given one must then exist with the given problem flag.
struct Situation {
    const char* name;
    std::function<void(FakeMachine&, CheckSystem&)> arrange;
    QString sentence;    // the finding expected, whole
    // An empty part puts no demand on the remedy, since any string contains the empty one.
    QString todoPart;    // a part of its remedy
    bool problem = true; // whether it is reported as a problem
    // Whether the report says a detector answered; true only in HandshakeAnswered.
    bool answered = false;
};

// gtest prints a failing parameter through PrintTo; the row's name keeps that output short.
void PrintTo(const Situation& s, std::ostream* os) {
    *os << s.name;
}

const QString tty = QStringLiteral("/dev/ttyUSB0");

std::vector<Situation> situations() {
    // Wraps a fixed probe result in a function that ignores the path asked for, so every port
    // probes alike.
    auto probeGives = [](PortProbe p) { return [p](const QString&) { return p; }; };
    return {
        {"NothingPlugged", [](FakeMachine& m, CheckSystem&) { m.plugOther(); },
         "No cradle is connected: no USB device 10c4:ea60 (the cradle's USB-to-UART bridge) is "
         "present.",
         "`lsusb` then lists 10c4:ea60"},
        {"DriverNotLoaded", [](FakeMachine& m, CheckSystem&) { m.plugBridge(); },
         "The cradle's bridge (10c4:ea60, at USB 1-1.2) is connected, but the cp210x driver is "
         "not loaded, so it has no serial port.",
         "sudo modprobe cp210x"},
        {"BrlttyRunning",
         [](FakeMachine& m, CheckSystem&) {
             // A bash process runs beside brltty, so the finding must name process 812 only.
             m.plugBridge();
             m.loadDriver();
             m.run("812", "brltty");
             m.run("900", "bash");
         },
         "brltty (process 812) is running and takes the cradle's bridge: it claims the USB ID "
         "10c4:ea60 for braille displays, so no serial port appears.",
         "sudo apt remove brltty"},
        {"BrlttyInstalled",
         [](FakeMachine& m, CheckSystem&) {
             m.plugBridge();
             m.loadDriver();
             // An empty file is enough: only its presence at the brlttyPaths entry counts.
             m.write("bin/brltty", "");
         },
         "brltty is installed; it claims the USB ID 10c4:ea60 for braille displays and takes the "
         "cradle's bridge when it is plugged in.",
         "brltty-udev.service"},
        {"BridgeWithoutTty",
         [](FakeMachine& m, CheckSystem&) {
             m.plugBridge();
             m.loadDriver();
         },
         "The cradle's bridge (10c4:ea60, at USB 1-1.2) is connected and the cp210x driver is "
         "loaded, but no serial port was made for it.",
         "dmesg"},
        {"PortOpens",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             s.probe = probeGives(opened(tty));
         },
         "Port /dev/ttyUSB0 opens.", "", false},
        {"NotInGroup",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             s.probe = probeGives(refused(tty, EACCES));
         },
         "User tech may not open port /dev/ttyUSB0: the port belongs to group dialout with "
         "permissions crw-rw----, and this program runs with the groups tech.",
         "sudo usermod -aG dialout tech"},
        {"ReloginPending",
         [=](FakeMachine& m, CheckSystem& s) {
             // tech is listed as a member of dialout, yet the process still runs with group 1000
             // alone; that mismatch is what makes the check call for a new login.
             m.write("group", "root:x:0:\ndialout:x:20:ops,tech\ntech:x:1000:\n");
             m.addTty();
             s.probe = probeGives(refused(tty, EACCES));
         },
         "User tech may not open port /dev/ttyUSB0: the port belongs to group dialout with "
         "permissions crw-rw----, and this program runs with the groups tech. You were added to "
         "group dialout after this session started, so a new login is pending.",
         "Log out and log in again"},
        {"HeldByProgram",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             // EBUSY with a holder: the sentence quotes the holder string as given.
             s.probe = probeGives(
                 refused(tty, EBUSY, 20, S_IFCHR | 0660, QStringLiteral("minicom (process 4242)")));
         },
         "Port /dev/ttyUSB0 is held by another program: minicom (process 4242).",
         "Close that program"},
        {"HeldUnseen",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             // EWOULDBLOCK with no holder named gives the finding about a program this user cannot
             // see.
             s.probe = probeGives(refused(tty, EWOULDBLOCK));
         },
         "Port /dev/ttyUSB0 is in use by another program that this user cannot see.",
         "sudo fuser -v /dev/ttyUSB0"},
        {"ModemManagerProbes",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             m.run("733", "ModemManager");
             // The udev record for 188:0 lacks ID_MM_DEVICE_IGNORE, so ModemManager is reported as
             // a problem even though the port opens.
             m.write("udev/c188:0", "E:ID_VENDOR_ID=10c4\n");
             s.probe = probeGives(opened(tty));
         },
         "ModemManager (process 733) is running and may probe /dev/ttyUSB0, which is not marked "
         "to be ignored: its probes disturb the detector and hold the port.",
         "ID_MM_DEVICE_IGNORE"},
        {"ModemManagerIgnoresPort",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             m.run("733", "ModemManager");
             // With the ignore flag in the record the same setup is no problem.
             m.write("udev/c188:0", "E:ID_VENDOR_ID=10c4\nE:ID_MM_DEVICE_IGNORE=1\n");
             s.probe = probeGives(opened(tty));
         },
         "ModemManager is running and leaves /dev/ttyUSB0 alone.", "", false},
        {"HandshakeAnswered",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             s.probe = probeGives(opened(tty));
             // The handshake is handed exactly the ports that opened; a try with status 0 and 37
             // ms is what the sentence reports as an answer.
             s.handshake = [](const std::vector<QString>& devices) {
                 EXPECT_EQ(devices, std::vector<QString>{tty});
                 return std::vector<HandshakeTry>{{tty, 0, 37, {}}};
             };
         },
         "The detector answered the handshake on /dev/ttyUSB0 after 37 ms.", "", false, true},
        {"HandshakeUnanswered",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             s.probe = probeGives(opened(tty));
             s.handshake = [](const std::vector<QString>&) {
                 // Status 160 after 5003 ms counts as unanswered, and the wait is quoted in the
                 // sentence.
                 return std::vector<HandshakeTry>{{tty, 160, 5003, {}}};
             };
         },
         "No detector answered the handshake on /dev/ttyUSB0 (waited 5003 ms).",
         "Seat the detector in the cradle"},
        {"NoPortForHandshake",
         [=](FakeMachine& m, CheckSystem& s) {
             m.addTty();
             s.probe = probeGives(refused(tty, EACCES));
             // No port opens here, so the handshake must not be called at all.
             s.handshake = [](const std::vector<QString>&) {
                 ADD_FAILURE() << "no port opened, yet a handshake was tried";
                 return std::vector<HandshakeTry>{};
             };
         },
         "No handshake was tried: no port could be opened.", ""},
    };
}

// The sentences are the English language file's.
class ConnectionCheckSituations : public ::testing::TestWithParam<Situation> {
  protected:
    // Loaded once for the whole suite; each row's sentence is matched as a whole English string.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadShippedTexts(QStringLiteral("ENGLISH"))); }
};

TEST_P(ConnectionCheckSituations, GivesItsSentence) {
    const Situation& s = GetParam();
    FakeMachine machine;
    CheckSystem system = machine.system();
    s.arrange(machine, system);
    const ConnectionReport report = CheckConnection(system);
    // The finding is looked up by its whole sentence, so a change to the wording or to any value
    // in it fails the row, and the full report is printed.
    const auto it = std::find_if(report.findings.begin(), report.findings.end(),
                                 [&](const CheckFinding& f) { return f.sentence == s.sentence; });
    ASSERT_NE(it, report.findings.end()) << report.Text().toStdString();
    EXPECT_EQ(it->problem, s.problem);
    EXPECT_TRUE(it->todo.contains(s.todoPart)) << it->todo.toStdString();
    EXPECT_EQ(report.answered, s.answered);
    // A machine where all is well has no problem at all; the text shows every finding.
    if (!s.problem && s.answered) {
        for (const CheckFinding& f : report.findings)
            EXPECT_FALSE(f.problem) << f.sentence.toStdString();
    }
    // Text() must carry the sentence too, not only the findings list.
    EXPECT_TRUE(report.Text().contains(s.sentence));
}

// Each instance is named after its row, e.g.
// Table/ConnectionCheckSituations.GivesItsSentence/ReloginPending.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionCheckSituations, ::testing::ValuesIn(situations()),
                         [](const auto& info) { return std::string(info.param.name); });

// The findings are written in the language loaded when the check runs, every value in its
// place, and the report marks them in that language too.
TEST(ConnectionCheckLanguage, SentencesFollowTheLoadedLanguage) {
    FakeMachine machine;
    CheckSystem system = machine.system();
    // The ReloginPending setup again, with a handshake that returns no tries.
    machine.write("group", "root:x:0:\ndialout:x:20:ops,tech\ntech:x:1000:\n");
    machine.addTty();
    system.probe = [](const QString&) { return refused(tty, EACCES); };
    system.handshake = [](const std::vector<QString>&) { return std::vector<HandshakeTry>{}; };

    // In German the first finding is the port found, the second the refusal with user, port,
    // group, permissions and groups filled in.
    ASSERT_TRUE(LoadShippedTexts(QStringLiteral("GERMAN")));
    const ConnectionReport german = CheckConnection(system);
    ASSERT_GE(german.findings.size(), 3u) << german.Text().toStdString();
    EXPECT_EQ(german.findings[0].sentence,
              QString::fromUtf8("Schnittstelle des Schalen-Wandlers gefunden: /dev/ttyUSB0."));
    EXPECT_EQ(german.findings[1].sentence,
              QString::fromUtf8("Benutzer tech darf die Schnittstelle /dev/ttyUSB0 nicht "
                                "\xC3\xB6"
                                "ffnen: Die Schnittstelle geh\xC3\xB6rt der Gruppe dialout mit den "
                                "Rechten crw-rw----, und dieses Programm l\xC3\xA4uft mit den "
                                "Gruppen tech. Sie wurden nach Beginn dieser Sitzung zur Gruppe "
                                "dialout hinzugef\xC3\xBCgt; eine neue Anmeldung steht aus."));
    // The remedy is written in the loaded language as well.
    EXPECT_TRUE(german.findings[1].todo.contains(QStringLiteral("die Gruppe dialout erh")))
        << german.findings[1].todo.toStdString();

    ASSERT_TRUE(LoadShippedTexts(QStringLiteral("KOREAN")));
    const QString korean = CheckConnection(system).Text();
    // "문제: " before a problem, "정상: " before a fact in order.
    EXPECT_TRUE(korean.startsWith(QString::fromUtf8("\xEC\xA0\x95\xEC\x83\x81: ")))
        << korean.toStdString();
    EXPECT_TRUE(korean.contains(QString::fromUtf8("\n\xEB\xAC\xB8\xEC\xA0\x9C: ")))
        << korean.toStdString();
    // No { left means every placeholder in the Korean texts was filled.
    EXPECT_FALSE(korean.contains(u'{')) << korean.toStdString();

    // English is loaded again for the tests that follow in this process, which match English
    // sentences.
    ASSERT_TRUE(LoadShippedTexts(QStringLiteral("ENGLISH")));
}

// A pseudo-terminal pair; the slave's path.
struct Pty {
    // Opens a pseudo-terminal master; slave stays empty if any step fails, which the tests assert
    // against.
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // A child that inherited the master would count as the line's other end.
        if (master >= 0) ::fcntl(master, F_SETFD, FD_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(::ptsname(master));
    }
    // Closing the master ends the pair, so the slave's path is gone once the Pty is destroyed.
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    int master = -1;
    QString slave;
};

// The check run on a real port, in a child process without root's rights when the tests run
// as root (root opens any device whatever its mode). The report's text.
QString checkAsUnprivileged(const QString& device) {
    // Runs the check in a forked child and returns the report text the child sends through a pipe,
    // or an empty string if no pipe can be made.
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        // As root, the child switches to uid and gid 65534 with that as its only group; any
        // failing step exits with 3, which fails the parent's exit check.
        if (::geteuid() == 0) {
            const gid_t nogroup = 65534;
            if (::setgroups(1, &nogroup) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
        }
        CheckSystem system;
        system.sysRoot = QStringLiteral("/nonexistent-sysfs"); // no bridge: only the given port
        // The pty is offered as an extra port, the only one the check can find.
        system.extraPorts = {device};
        const QByteArray text = CheckConnection(system).Text().toUtf8();
        // A short write exits with 4, caught by the parent like any other failure.
        const ssize_t n = ::write(pipefd[1], text.constData(), static_cast<size_t>(text.size()));
        ::_exit(n == text.size() ? 0 : 4);
    }
    ::close(pipefd[1]);
    QByteArray text;
    char buf[4096];
    ssize_t n;
    // Reads until end of file, which comes once the child exits; the parent closed its own write
    // end above, without which the read would never see the end.
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return QString::fromUtf8(text);
}

TEST(ConnectionCheckPty, ModeThatRefusesTheUserIsExplained) {
    ASSERT_TRUE(LoadShippedTexts(QStringLiteral("ENGLISH")));
    Pty pty;
    ASSERT_FALSE(pty.slave.isEmpty());
    // 0600 leaves only the owner. As root the child is another user, so owning the pty by root is
    // enough and the mode reads crw-------; otherwise the test user owns it, so every bit is
    // cleared and the mode reads c---------.
    ASSERT_EQ(::chmod(QFile::encodeName(pty.slave).constData(), 0600), 0);
    if (::geteuid() == 0) // the unprivileged child is not the owner
        ASSERT_EQ(::chown(QFile::encodeName(pty.slave).constData(), 0, 0), 0);
    else
        ASSERT_EQ(::chmod(QFile::encodeName(pty.slave).constData(), 0), 0);

    const QString text = checkAsUnprivileged(pty.slave);
    EXPECT_TRUE(text.contains(
        QStringLiteral("may not open port %1: the port belongs to group ").arg(pty.slave)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(::geteuid() == 0 ? QStringLiteral("permissions crw-------")
                                               : QStringLiteral("permissions c---------")))
        << text.toStdString();
}

// ProbePort on a free pty succeeds; while sleep holds it as standard input the probe fails with
// EBUSY and names that process by name and pid; a missing path gives ENOENT.
TEST(ConnectionCheckPty, OpenPortAndItsHolderAreNamed) {
    Pty pty;
    ASSERT_FALSE(pty.slave.isEmpty());
    EXPECT_EQ(ProbePort(pty.slave).error, 0);

    // Another program with the port open: the link's own check names it.
    QProcess holder;
    // Standard input from the slave keeps it open in the child for as long as sleep runs.
    holder.setStandardInputFile(pty.slave);
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    const qint64 holderPid = holder.processId();
    const PortProbe p = ProbePort(pty.slave);
    // The holder is stopped only after the probe, so the probe ran while it still held the port.
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(p.error, EBUSY);
    EXPECT_EQ(p.holder, QStringLiteral("sleep (process %1)").arg(holderPid));

    const PortProbe gone = ProbePort(QStringLiteral("/dev/no-such-port"));
    EXPECT_EQ(gone.error, ENOENT);
}

} // namespace
