// The sgdtool commands of the firmware upgrade: firmware-info checks an image file and
// shows its header, firmware runs the same upgrade as the window's firmware panel.

#include "FirmwareUpgrade.h"
#include "ResultMessages.h"
#include "StUtils.h"
#include "Tool.h"

#include <QFile>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

QString hex4(uint16_t v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// "failed with status 130 (0x82): <what the message box says first>"
QString imageFailure(uint8_t status) {
    const ResultRow row = ResultFor(status);
    return QStringLiteral("failed with status %1 (0x%2): %3")
        .arg(status)
        .arg(status, 2, 16, QLatin1Char('0'))
        .arg(LangText(row.boxTexts.empty() ? row.statusText : row.boxTexts.front()));
}

QString oneFile(const QStringList& args, const QString& command) {
    if (args.isEmpty() || args[0].isEmpty()) return command + QStringLiteral(" needs a FILE");
    return {};
}

QString checkInfo(const QStringList& args) {
    const QString fault = oneFile(args, QStringLiteral("firmware-info"));
    if (!fault.isEmpty() || args.size() == 1) return fault;
    return QStringLiteral("unexpected argument: ") + args[1];
}

int firmwareInfo(Tool&, const QStringList& args) {
    QByteArray image;
    const uint8_t status = LoadImageFile(args[0], image);
    // A whole image that fails its type or CRC still shows its header.
    if (status == stImageType || status == stImageChecksum) {
        QFile f(args[0]);
        if (f.open(QIODevice::ReadOnly)) image = f.read(kImageSize);
    }
    if (image.size() == kImageSize) {
        out(QStringLiteral("version=") + FormatFwVersion(ImageVersion(image)));
        out(QStringLiteral("min-firmware=") + FormatFwVersion(ImageMinFirmware(image)));
        out(QStringLiteral("min-hardware=") + FormatHwVersion(ImageMinHardware(image)));
        out(QStringLiteral("crc=") + hex4(ImageStoredCrc(image)));
        if (status == stImageChecksum)
            out(QStringLiteral("crc-computed=") + hex4(ImageBodyCrc(image)));
    }
    out(QStringLiteral("check=") + (status == 0 ? QStringLiteral("ok") : imageFailure(status)));
    return status;
}

QString checkUpgrade(const QStringList& args) {
    const QString fault = oneFile(args, QStringLiteral("firmware"));
    if (!fault.isEmpty()) return fault;
    for (const QString& a : args.mid(1))
        if (a != QLatin1String("--yes")) return QStringLiteral("unexpected argument: ") + a;
    return {};
}

// The upgrade's front end on a terminal: steps and failures on standard error, progress
// as one updating line on a terminal or a line per 16 blocks otherwise, SIGINT as Cancel.
class CliHost : public IUpgradeHost {
  public:
    explicit CliHost(bool yes) : FYes(yes), FTerminal(isatty(STDERR_FILENO) != 0) {}

    void Busy(const QString&, const QString& text) override { err(text); }
    void Result(uint8_t status, const QString& title) override {
        if (status != 0) err(title + QStringLiteral(": ") + FailureText(status));
    }
    bool ConfirmOlder(uint8_t image, uint8_t detector) override {
        if (!FYes)
            err(QStringLiteral("the image (%1) is older than the detector's firmware (%2); "
                               "give --yes to install it all the same")
                    .arg(FormatFwVersion(image), FormatFwVersion(detector)));
        return FYes;
    }
    // No window to keep painted: a plain sleep on the monotonic clock, to the microsecond.
    void Pause(double seconds) override {
        SleepUntil(std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds)));
    }
    void Progress(int sent) override {
        const int blocks = sent / kImageBlockSize;
        if (FTerminal) {
            std::fprintf(stderr, "\rblock %d/%d", blocks, kImageBlocks);
            if (blocks == kImageBlocks) std::fputc('\n', stderr);
            std::fflush(stderr);
        } else if (blocks > 0 && blocks % 16 == 0) {
            err(QStringLiteral("block %1/%2").arg(blocks).arg(kImageBlocks));
        }
        FLine = FTerminal && blocks > 0 && blocks < kImageBlocks;
    }
    bool CancelRequested() override { return Interrupted(); }
    void Incomplete(uint8_t) override {
        err(IncompleteText().replace(QLatin1Char('\r'), QLatin1Char(' ')));
    }
    void Upgraded(const RSGDIdenty& identity) override {
        out(QStringLiteral("firmware=") + FormatFwVersion(identity.mSW));
    }
    void NotTaken(const RSGDIdenty& identity) override {
        out(QStringLiteral("firmware=") + FormatFwVersion(identity.mSW));
    }
    // Ends an updating progress line that a stop left open.
    void EndLine() {
        if (FLine) std::fputc('\n', stderr);
        FLine = false;
    }

  private:
    bool FYes;
    bool FTerminal;
    bool FLine = false;
};

int firmware(Tool& tool, const QStringList& args) {
    CatchInterrupts();
    QByteArray image;
    const uint8_t loaded = LoadImageFile(args[0], image);
    if (loaded != 0) {
        err(args[0] + QStringLiteral(": ") + imageFailure(loaded));
        return loaded;
    }
    CliHost host(args.contains(QStringLiteral("--yes")));
    FirmwareUpgrade upgrade(tool.session, image);
    const uint8_t status = upgrade.Run(host);
    host.EndLine();
    return status;
}

} // namespace

std::vector<Command> FirmwareCommands() {
    return {
        {QStringLiteral("firmware-info"),
         QStringLiteral("firmware-info FILE       check a firmware image and show its header"),
         checkInfo, firmwareInfo, false},
        {QStringLiteral("firmware"),
         QStringLiteral("firmware FILE [--yes]    upgrade the detector's firmware (--yes: "
                        "also to an older version)"),
         checkUpgrade, firmware, false},
    };
}
