// sgdtool doctor: the connection check without a window. Prints every finding and what to
// do about it; exit status 0 when a detector answered the handshake, 1 otherwise.

#include "ConnectionHelp.h"
#include "Tool.h"
#include "USBtoUART.h"
#include "VirtualDetector.h"

#include <memory>

namespace {

int doctor(const QStringList& args) {
    // `doctor --demo` as well as `--demo doctor`: the virtual detector joins the ports.
    std::unique_ptr<sim::VirtualDetector> detector;
    if (args.contains(QStringLiteral("--demo"))) {
        detector = std::make_unique<sim::VirtualDetector>();
        if (!detector->start()) {
            err(QStringLiteral("the virtual detector could not start"));
            return 1;
        }
        AddExtraPort(QString::fromStdString(detector->slavePath()));
    }
    const ConnectionReport report = RunConnectionCheck();
    QString text = report.Text();
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    out(text);
    return report.answered ? 0 : 1;
}

} // namespace

std::vector<Command> DoctorCommands() {
    Command c;
    c.name = QStringLiteral("doctor");
    c.usage = QStringLiteral("doctor [--demo]            check the cradle's connection and say "
                             "what to do");
    c.check = [](const QStringList& args) {
        for (const QString& a : args)
            if (a != QLatin1String("--demo"))
                return QStringLiteral("doctor: unexpected argument ") + a;
        return QString();
    };
    c.run = [](Tool&, const QStringList& args) { return doctor(args); };
    c.opensLink = false;
    return {c};
}
