// kestra: the detector service tool.
//
// Usage: kestra [--demo] [--port PATH]...
//   --demo       also offers a virtual detector (served in this process) as a port, so
//                the tool can be tried without a cradle; the caption then ends in " - demo".
//                Its readings live (sim/lib/LivelyGas.h): noise, a gas event every few
//                minutes, a battery running down
//   --port PATH  adds a serial device that the bridge discovery does not find
//                (repeatable), e.g. /dev/ttyUSB0 or a pty
//   --help       prints this text
//   --version    prints "kestra" and the version
//
// Only one instance runs per user: a second start shows "nolva KESTRA (nolva SG)  program
// now running..." and ends without opening a window. The text always goes to standard
// error as well; with the environment variable KESTRA_NO_BOX set (tests, scripts) no box
// is shown and the process ends at once with exit code 1.
//
// KESTRA_BENCH=1 (benchmarks): prints "first-paint-ms <ms since main>" once the window has
// been painted, then "idle-rss-kb <VmRSS>" after one idle second, and quits.

#include "Application.h"
#include "BumpTest.h"
#include "FleetEntry.h"
#include "Mains.h"
#include "Platform.h"
#include "QtDialogs.h"
#include "SingleInstance.h"
#include "USBtoUART.h"
#include "Version.h"
#include "VirtualDetector.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kUsage =
    "Usage: kestra [--demo] [--port PATH]...\n"
    "Service tool for the portable gas detector.\n"
    "\n"
    "  --demo       also offer a virtual detector, served inside the program\n"
    "  --port PATH  add a serial device the bridge discovery does not find (repeatable)\n"
    "  --help       print this text\n"
    "  --version    print the version\n";

// Resident memory of this process in kB, from /proc/self/status; -1 when unknown.
long ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Reports the first paint of any widget and the idle memory, then ends the program.
class TBenchProbe : public QObject {
  public:
    explicit TBenchProbe(const QElapsedTimer& since) : FSince(since) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!FPainted && event->type() == QEvent::Paint) {
            FPainted = true;
            // After the paint pass that this event belongs to has finished.
            QTimer::singleShot(0, this, [this] {
                std::printf("first-paint-ms %lld\n", static_cast<long long>(FSince.elapsed()));
                std::fflush(stdout);
                QTimer::singleShot(1000, this, [] {
                    std::printf("idle-rss-kb %ld\n", ResidentKb());
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    const QElapsedTimer& FSince;
    bool FPainted = false;
};

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("kestra " SGD_VERSION "\n", stdout);
            return 0;
        }
    }

    // On Wayland the window cannot be placed: use XWayland when it is there.
    const QString platform = ChoosePlatform(CurrentPlatformEnv());
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform.toLatin1());

    // The single-instance guard comes first, before the application object exists.
    TSingleInstance guard;
    if (!guard.Acquire()) {
        std::fprintf(stderr, "%s\n", kAlreadyRunningText);
        if (!qEnvironmentVariableIsSet("KESTRA_NO_BOX")) {
            QApplication app(argc, argv);
            TQtDialogs().Message(QString::fromLatin1(kAppTitle),
                                 QString::fromLatin1(kAlreadyRunningText), IDialogs::Icon::None);
        }
        return 1;
    }

    QCoreApplication::setApplicationName(QStringLiteral("kestra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SGD_VERSION));
    TKestraApplication app(argc, argv);
    TQtDialogs dialogs;
    app.SetDialogs(&dialogs);

    QCommandLineParser parser;
    const QCommandLineOption demoOption(QStringLiteral("demo"));
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
    parser.addOption(demoOption);
    parser.addOption(portOption);
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? QStringLiteral("Unexpected argument: ") +
                                        parser.positionalArguments().join(QLatin1Char(' '))
                                  : parser.errorText();
        std::fprintf(stderr, "kestra: %s\n%s", error.toLocal8Bit().constData(), kUsage);
        return 2;
    }

    std::unique_ptr<sim::VirtualDetector> demo;
    if (parser.isSet(demoOption)) {
        demo = std::make_unique<sim::VirtualDetector>();
        if (demo->start()) {
            demo->setLively(1); // readings that move, with a gas event every few minutes
            AddExtraPort(QString::fromStdString(demo->slavePath()));
            // A bump test on the demo detector gets its gas from the program: put on when the
            // test asks for it, taken away when it asks for that.
            SetBumpDemoHand({[d = demo.get()](int tenths) {
                                 d->applyGas(static_cast<int16_t>(std::clamp(tenths, 0, 32766)),
                                             3000, 2000);
                             },
                             [d = demo.get()] { d->removeGas(3000); }});
        } else {
            std::fprintf(stderr, "kestra: the virtual detector could not be started\n");
            demo.reset();
        }
    }
    for (const QString& path : parser.values(portOption))
        AddExtraPort(path);

    TMainForm form(dialogs);
    if (demo) {
        form.setWindowTitle(form.windowTitle() + QStringLiteral(" - demo"));
        form.Fleet().UseDemoFleet();
    }

    std::unique_ptr<TBenchProbe> probe;
    if (qEnvironmentVariableIsSet("KESTRA_BENCH")) {
        probe = std::make_unique<TBenchProbe>(sinceStart);
        app.installEventFilter(probe.get());
    }

    form.show();
    const int result = app.exec();
    SetBumpDemoHand({}); // the demo detector goes with this function's end
    if (probe) app.removeEventFilter(probe.get());
    return result;
}
