// sgdtool: the detector's workflows without a window, for service benches and scripts.
// The exit status is the operation's status byte (0 success); a port that cannot be
// opened prints the port's error text and exits 161; a command line that cannot be
// understood prints what is wrong and the usage and exits 2 without opening a port.

#include "BumpTest.h"
#include "Language.h"
#include "ResultMessages.h"
#include "Settings.h"
#include "StUtils.h"
#include "Tool.h"
#include "USBtoUART.h"
#include "Version.h"
#include "VirtualDetector.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {
std::atomic<bool> outputClosed{false};
} // namespace

void out(const QString& line) {
    if (outputClosed.load()) return;
    const QByteArray b = line.toUtf8() + '\n';
    // SIGPIPE is ignored: a reader that went away (a pipe into head) shows as a failed
    // write, which ends a run cleanly instead of killing the program.
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        outputClosed = true;
        std::clearerr(stdout);
    }
}

bool OutputClosed() {
    if (outputClosed.load()) return true;
    // A pipe whose reader went away shows as an error on its writing end, also before the
    // next line is written (bench mode may print nothing for a long time).
    pollfd o{STDOUT_FILENO, 0, 0};
    if (::poll(&o, 1, 0) == 1 && (o.revents & POLLERR)) outputClosed = true;
    return outputClosed.load();
}

void err(const QString& line) {
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    std::fputc('\n', stderr);
}

QString FailureText(uint8_t status) {
    // The status line's outcome word, then the lines of the window's box for the status
    // (without a line that only repeats the word).
    const ResultRow row = ResultFor(status);
    const QString word = LangText(row.statusText);
    QStringList lines;
    for (int n : row.boxTexts)
        if (LangText(n) != word && !LangText(n).isEmpty()) lines << LangText(n);
    QString text = QStringLiteral("failed with status %1 (0x%2): %3")
                       .arg(status)
                       .arg(status, 2, 16, QLatin1Char('0'))
                       .arg(word);
    if (!lines.isEmpty()) text += QStringLiteral(": ") + lines.join(QLatin1Char(' '));
    if (status == 255)
        text += QStringLiteral("\nno cradle was found: plug the cradle in, name its port with "
                               "--port PATH, or try the virtual detector with --demo");
    return text;
}

int Finish(Tool& tool, uint8_t status) {
    tool.link.CloseUSB(status);
    if (status != 0) err(FailureText(status));
    return int(status);
}

namespace {

std::atomic<int> interrupts{0};

extern "C" void onInterrupt(int sig) {
    if (interrupts.fetch_add(1) > 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
}

} // namespace

void CatchInterrupts() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool Interrupted() {
    return interrupts.load() > 0;
}

namespace {

// A yes/no question on the terminal. "No" when standard input is no terminal, at the end of
// input, and when an interrupt came before or while it waits: Ctrl+C at the question
// answers it, so the command goes on to end as after a "no" (writing what it has).
bool askOnTerminal(const QString& text, const QString& caption) {
    if (!isatty(STDIN_FILENO) || Interrupted()) return false;
    std::fprintf(stderr, "%s: %s [y/N] ", caption.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    // The signals are let in only while ppoll waits, so one that comes between the look at
    // the flag and the wait still ends the wait (ppoll is never restarted after a handler).
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::string answer;
    bool answered = false;
    while (!answered && !Interrupted()) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&in, 1, nullptr, &old) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n')
            answered = true;
        else
            answer += c;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!answered) std::fputc('\n', stderr);
    return answered && !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::vector<Command> allCommands() {
    std::vector<Command> all = DeviceCommands();
    for (Command& c : FirmwareCommands())
        all.push_back(std::move(c));
    std::ranges::move(GasLogCommands(), std::back_inserter(all));
    std::ranges::move(CalibrationCommands(), std::back_inserter(all));
    std::ranges::move(DoctorCommands(), std::back_inserter(all));
    std::ranges::move(FleetCommands(), std::back_inserter(all));
    std::ranges::move(BenchCommands(), std::back_inserter(all));
    std::ranges::move(BumpCommands(), std::back_inserter(all));
    std::ranges::move(AlarmTestCommands(), std::back_inserter(all));
    return all;
}

QString usage(const std::vector<Command>& commands) {
    QString text = QStringLiteral(
        "usage: sgdtool [--port PATH]... [--demo] [--trace] [--fleet-url URL] [--no-record]\n"
        "               COMMAND [ARGS]\n"
        "       sgdtool --version\n"
        "commands:\n");
    for (const Command& c : commands)
        text += QStringLiteral("  ") + c.usage + QLatin1Char('\n');
    return text;
}

// A fault of the command line: one line saying what is wrong, then the usage.
int refuse(const QString& what, const std::vector<Command>& commands) {
    err(QStringLiteral("sgdtool: ") + what);
    std::fputs(usage(commands).toUtf8().constData(), stderr);
    return 2;
}

int run(const QStringList& args) {
    const std::vector<Command> commands = allCommands();
    QStringList rest;
    bool demo = false, trace = false, record = true;
    QStringList ports;
    QString fleetUrl;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--port")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return refuse(QStringLiteral("--port needs a PATH"), commands);
            ports << args[++i];
        } else if (a == QLatin1String("--fleet-url")) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return refuse(QStringLiteral("--fleet-url needs a URL"), commands);
            fleetUrl = args[++i];
        } else if (a == QLatin1String("--no-record")) {
            record = false;
        } else if (a == QLatin1String("--demo")) {
            demo = true;
        } else if (a == QLatin1String("--trace")) {
            trace = true;
        } else if (a == QLatin1String("--version")) {
            out(QStringLiteral("sgdtool " SGD_VERSION));
            return 0;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(usage(commands).toUtf8().constData(), stdout);
            return 0;
        } else if (a.startsWith(QLatin1String("--"))) {
            return refuse(QStringLiteral("unknown option: ") + a, commands);
        } else {
            rest = args.mid(i);
            break;
        }
    }
    if (rest.isEmpty()) return refuse(QStringLiteral("no command given"), commands);

    const QString name = rest.takeFirst();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const Command& c) { return c.name == name; });
    if (command == commands.end())
        return refuse(QStringLiteral("unknown command: ") + name, commands);

    InitFolders();
    const LoadedSettings loaded = LoadSettingsCore();
    if (!loaded.error.isEmpty()) err(loaded.error);
    ApplyLanguageTexts();
    // No data file of the chosen language was found: the built-in English texts are used.
    if (!LanguageNotice().isEmpty()) err(QStringLiteral("sgdtool: ") + LanguageNotice());

    // The arguments are judged before anything is opened; the texts they use are loaded.
    if (command->check) {
        const QString fault = command->check(rest);
        if (!fault.isEmpty()) return refuse(fault, commands);
    }

    std::unique_ptr<sim::VirtualDetector> detector;
    if (demo) {
        detector = std::make_unique<sim::VirtualDetector>();
        if (!detector->start()) {
            err(QStringLiteral("the virtual detector could not start"));
            return 1;
        }
        detector->setLively(1); // readings that move, with a gas event every few minutes
        AddExtraPort(QString::fromStdString(detector->slavePath()));
        // A bump test on the demo detector gets its gas from the program: put on when the
        // test asks for it, taken away when it asks for that.
        SetBumpDemoHand({[d = detector.get()](int tenths) {
                             d->applyGas(static_cast<int16_t>(std::clamp(tenths, 0, 32766)), 3000,
                                         2000);
                         },
                         [d = detector.get()] { d->removeGas(3000); }});
    }
    for (const QString& p : ports)
        AddExtraPort(p);

    Tool tool;
    // The fleet database: every action is recorded in it (or waits in the spool). The virtual
    // detector of --demo records into a demo fleet of its own unless a URL is given.
    const bool demoFleet = demo && fleetUrl.isEmpty();
    if (fleetUrl.isEmpty()) fleetUrl = FleetStore::SettingsUrl();
    const bool fleetCommand = name == QLatin1String("fleet");
    std::unique_ptr<FleetStore> fleet;
    if (record || fleetCommand) {
        fleet = demoFleet ? FleetStore::OpenDemo(tool.fleetError)
                          : FleetStore::Open(fleetUrl, tool.fleetError);
        tool.fleet = fleet.get();
        if (!fleet)
            err(QStringLiteral("fleet: ") + tool.fleetError +
                (fleetCommand ? QString() : QStringLiteral("; this run is not recorded")));
        else if (!fleet->Connected() && !fleetCommand)
            err(QStringLiteral("fleet: ") + tool.fleetError +
                QStringLiteral("; records are kept for it until it can be reached"));
        if (fleet && record) {
            SetFleetRecorder(fleet.get());
            tool.openFleet = [demoFleet, fleetUrl](QString& error) {
                return demoFleet ? FleetStore::OpenDemo(error) : FleetStore::Open(fleetUrl, error);
            };
        }
    }
    struct Unset {
        ~Unset() { SetFleetRecorder(nullptr); }
    } unset;
    // At the end: what waits in the spool, and what not even the spool took. Records held
    // only in memory are lost when this program ends: said, and the run exits
    // kExitFleetUnsaved when the command itself succeeded.
    const auto fleetNote = [&tool](int status) {
        if (!tool.fleet) return status;
        if (tool.fleet->Unsaved() > 0) tool.fleet->FlushSpool(); // a last try
        if (const int waiting = tool.fleet->Waiting(); waiting > 0)
            err(QStringLiteral("fleet: %1 record(s) wait in the spool %2 until the database can be "
                               "reached")
                    .arg(waiting)
                    .arg(tool.fleet->SpoolFile()));
        if (const int unsaved = tool.fleet->Unsaved(); unsaved > 0) {
            err(QStringLiteral("fleet: %1 record(s) could not be written to the spool %2 (%3); "
                               "they are lost when this program ends")
                    .arg(unsaved)
                    .arg(tool.fleet->SpoolFile(), tool.fleet->SpoolError()));
            if (status == 0) return kExitFleetUnsaved;
        }
        return status;
    };

    if (trace) tool.link.OnRead = [](const QDateTime&, const QString& line) { err(line); };
    tool.link.OnAskYesNo = askOnTerminal;

    const auto work = [&]() -> int {
        if (!command->opensLink) return command->run(tool, rest);
        // Every other command talks to the detector: open, work, close, like the window does.
        const uint8_t status = tool.open();
        if (status != 0) return Finish(tool, status);
        return command->run(tool, rest);
    };
    try {
        return fleetNote(work());
    } catch (...) {
        fleetNote(1); // the notes still, before the error is reported
        throw;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A certificate and the fleet report draw text, which needs the GUI application (without
    // a screen); every other command runs on the core application alone.
    const bool drawing =
        std::any_of(argv + 1, argv + argc,
                    [](const char* a) { return std::strcmp(a, "--certificate") == 0; }) ||
        std::adjacent_find(argv + 1, argv + argc, [](const char* a, const char* b) {
            return std::strcmp(a, "fleet") == 0 && std::strcmp(b, "report") == 0;
        }) != argv + argc;
    // A closed output (a pipe whose reader went away) is a failed write, not the end of the
    // program: a run then ends properly, and a firmware transfer never dies of its progress
    // lines. A file size limit (ulimit -f) is a failed write too, reported like a full disk.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::unique_ptr<QCoreApplication> app;
    if (drawing) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    SetUserLocale(QLocale::system());
    try {
        return run(QCoreApplication::arguments().mid(1));
    } catch (const ECommError& e) {
        err(QString::fromUtf8(e.what()));
        return 161;
    } catch (const std::exception& e) {
        err(QString::fromUtf8(e.what()));
        return 1;
    }
}
