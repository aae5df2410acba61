// The firmware upgrade: the target check, then start, the 256 blocks and execute
// (FirmwareUpgrade.h).

#include "FirmwareUpgrade.h"

#include "FleetStore.h"
#include "Settings.h"
#include "StUtils.h"

#include <QFileInfo>

#include <cstring>

// LangText: 35 203 338 423 560 561 562

namespace {

// Closes the port when a step leaves by an exception (a port that cannot be opened).
template <typename Step> uint8_t closedOnThrow(TComSGD& link, Step step) {
    try {
        return step();
    } catch (...) {
        try {
            link.ComClose();
        } catch (...) {}
        throw;
    }
}

} // namespace

uint8_t FirmwareUpgrade::CheckTarget(IUpgradeHost& host, RSGDIdenty& identity) {
    TComSGD& link = FSession.Link();
    uint8_t status = closedOnThrow(link, [&] {
        uint8_t s = link.OpenUSB(LastComPort, 5.0f);
        if (s == 0) s = FSession.CheckIdentity(kProductId, identity);
        link.CloseUSB(s);
        return s;
    });
    if (status != 0) return status;
    switch (JudgeTarget(FImage, identity)) {
    case TargetFit::Unsuitable:
        return stImageUnsuitable;
    case TargetFit::Older:
        return host.ConfirmOlder(ImageVersion(FImage), identity.mSW) ? uint8_t{0}
                                                                     : uint8_t{stOlderDeclined};
    case TargetFit::Suits:
        break;
    }
    return 0;
}

uint8_t FirmwareUpgrade::Transfer(IUpgradeHost& host) {
    TComSGD& link = FSession.Link();
    FStartSent = false;
    if (FImage.size() != kImageSize) return stImageSize; // nothing whole to send
    host.Progress(0);
    return closedOnThrow(link, [&] {
        uint8_t status = link.OpenUSB(LastComPort, 5.0f);
        // A Cancel pressed while the detector was checked or woken is taken now, before the
        // detector is told to take a new firmware: it keeps the one it has.
        host.Pause(0);
        if (status == 0 && host.CancelRequested()) status = stUpgradeCancelled;
        if (status == 0) {
            FStartSent = true;
            status = link.UpgradeStart();
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(FImage.constData());
        for (int block = 0; block < kImageBlocks; ++block) {
            if (host.CancelRequested()) status = stUpgradeCancelled;
            // A failed block ends the transfer before the next one.
            if (status != 0) break;
            RCommBuf buf{};
            std::memcpy(buf.mBuf, bytes + block * kImageBlockSize, kImageBlockSize);
            buf.mData = kImageBlockSize;
            status = link.UpgradeData(static_cast<uint8_t>(block & 0xFF), buf);
            host.Pause(blockPause);
            host.Progress((block + 1) * kImageBlockSize);
        }
        if (status == 0 && link.UpgradeExecute() != 0) status = stExecuteRefused;
        link.CloseUSB(status);
        return status;
    });
}

uint8_t FirmwareUpgrade::ReadIdentity(RSGDIdenty& identity) {
    TComSGD& link = FSession.Link();
    return closedOnThrow(link, [&] {
        uint8_t s = link.OpenUSB(LastComPort, 5.0f);
        if (s == 0) s = FSession.CheckIdentity(kProductId, identity);
        link.CloseUSB(s);
        return s;
    });
}

uint8_t FirmwareUpgrade::Run(IUpgradeHost& host) {
    const QString check = LangText(423);
    // The copy is checked again: what goes to the detector is exactly what passed.
    uint8_t status = CheckImageBytes(FImage);
    if (status != 0) {
        host.Result(status, check);
        return status;
    }
    host.Busy(check, check + QStringLiteral("..."));
    RSGDIdenty identity{};
    status = CheckTarget(host, identity);
    host.Result(status, check);
    // The fleet record: from, to, and how it ended (for the detector checked, when it
    // answered; after success with the identity read back).
    const auto record = [&](uint8_t result, const QString& outcome) {
        RecordFleet(FleetRecordOf(FleetAction::Firmware, result,
                                  QStringLiteral("firmware %1 -> %2: %3")
                                      .arg(FormatFwVersion(identity.mSW),
                                           FormatFwVersion(ImageVersion(FImage)), outcome)));
    };
    if (status != 0) {
        if (identity.mPID != 0) record(status, QStringLiteral("not started"));
        return status;
    }

    const QString transfer = LangText(338);
    host.Busy(transfer, transfer + QStringLiteral(" ..."));
    status = Transfer(host);
    host.Result(status, transfer);
    if (status != 0) {
        if (FStartSent) host.Incomplete(status);
        NoteFleetIdentity(identity);
        record(status, FStartSent ? QStringLiteral("stopped part-way, firmware incomplete")
                                  : QStringLiteral("not started"));
        return status;
    }

    // The detector runs the new firmware now: its identity must show the image's version.
    // The transfer's verdict stands as reported; the version read back has its own.
    const QString readBack = LangText(562);
    host.Busy(readBack, readBack + QStringLiteral("..."));
    RSGDIdenty after{};
    const uint8_t read = ReadIdentity(after);
    if (read != 0) {
        NoteFleetIdentity(identity);
        host.Result(stVersionUnconfirmed, readBack);
        record(stVersionUnconfirmed,
               QStringLiteral("transferred, version not confirmed (status %1)").arg(read));
        return stVersionUnconfirmed;
    }
    if (after.mSW != ImageVersion(FImage)) {
        host.Result(stFirmwareNotTaken, readBack);
        host.NotTaken(after);
        record(stFirmwareNotTaken, after.mSW == identity.mSW
                                       ? QStringLiteral("failed, the detector kept firmware %1")
                                             .arg(FormatFwVersion(after.mSW))
                                       : QStringLiteral("failed, the detector runs firmware %1")
                                             .arg(FormatFwVersion(after.mSW)));
        return stFirmwareNotTaken;
    }
    host.Upgraded(after);
    record(status, QStringLiteral("upgraded to %1").arg(FormatFwVersion(after.mSW)));
    return status;
}

void RememberImageFile(const QString& fileName) {
    const QFileInfo info(fileName);
    WriteFolderSetting(QStringLiteral("Upgrade"), info.absolutePath());
    SettingsIni().WriteString(QStringLiteral("Folder"), QStringLiteral("UpgradeFile"),
                              info.absoluteFilePath());
}

QString IncompleteText() {
    return LangText(560) + QLatin1Char('\r') + LangText(561);
}

QString UpgradedText(const RSGDIdenty& identity) {
    return LangText(338) + QStringLiteral("... ") + LangText(35) + QStringLiteral(": ") +
           LangText(203) + QLatin1Char(' ') + FormatFwVersion(identity.mSW);
}
