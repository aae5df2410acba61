// When a failed action offers the connection check, and the check's run for the window and
// sgdtool (ConnectionHelp.h).

#include "ConnectionHelp.h"

#include "StUtils.h"
#include "USBtoUART.h"

bool OffersConnectionCheck(uint8_t status) {
    return status == 255 || status == 161 || status == 160;
}

QString ConnectionCheckQuestion() {
    return LangText(345);
}

ConnectionReport RunConnectionCheck(const std::function<void()>& onIdle) {
    CheckSystem system;
    system.extraPorts = ExtraPortPaths();
    system.handshake = [onIdle](const std::vector<QString>& devices) {
        return LinkHandshake(devices, kCheckHandshakeSeconds, onIdle);
    };
    return CheckConnection(system);
}
