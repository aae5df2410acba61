// Log reset, power-down, the read that opens the sensor calibration and the span gas change,
// each around its own link session (FactoryCommands.h).

#include "FactoryCommands.h"

#include "FleetStore.h"
#include "Profile.h"
#include "SpanGas.h"
#include "StUtils.h"

#include <cmath>

namespace {

// Opens the link and runs `body`; a port that cannot be opened leaves it closed and raises.
template <typename Body> uint8_t withLink(TComSGD& link, Body body) {
    try {
        uint8_t status = link.OpenUSB(LastComPort, 5.0f);
        return body(status);
    } catch (...) {
        try {
            link.ComClose();
        } catch (...) {}
        throw;
    }
}

} // namespace

uint8_t RunLogReset(DeviceSession& session) {
    TComSGD& link = session.Link();
    return withLink(link, [&](uint8_t status) {
        if (status == 0) status = session.LogReset();
        link.CloseUSB(status);
        return status;
    });
}

uint8_t RunPowerDown(DeviceSession& session) {
    TComSGD& link = session.Link();
    return withLink(link, [&](uint8_t status) {
        if (status == 0) status = session.PowerDown();
        // A detector that is switching off does not answer the session end.
        link.CloseUSB(PowerDownCloseStatus(status));
        return PowerDownResult(status);
    });
}

uint8_t ReadConfigForCalibration(DeviceSession& session, RSGDCFG& cfg) {
    TComSGD& link = session.Link();
    return withLink(link, [&](uint8_t status) {
        if (status == 0) status = session.ReadConfig(cfg);
        link.CloseUSB(status);
        return status;
    });
}

SpanGasChange ChangeSpanGas(TComSGD& link, double value,
                            const std::function<void(float seconds)>& pause) {
    SpanGasChange r;
    // A value outside the change's limits is refused with them; nothing is sent.
    if (!SpanGasFits(value) || value > kSpanGasChangeMax) {
        r.status = kSpanGasRefused;
        r.line = ProfileRefusalText({QStringLiteral("spanGas"), value, 0, kSpanGasChangeMax, {}});
        return r;
    }
    // Every failure, a port that cannot be opened too, ends in the result line.
    auto open = [&link]() -> uint8_t {
        try {
            return link.OpenUSB(LastComPort, 5.0f);
        } catch (const std::exception&) {
            try {
                link.ComClose();
            } catch (...) {}
            return stPortError;
        }
    };
    RSGDGasCFG gas{};
    uint8_t status = open();
    if (status == 0) status = link.ReadGasCFGData(gas);
    if (status == 0) {
        r.oldTenths = gas.mSpanGas;
        gas.mSpanGas = static_cast<int16_t>(std::lround(value * 10.0));
        RCommBuf buf{};
        EncodeGasCFG(gas, buf);
        status = link.WriteGasCFGData(buf, 22);
    }
    link.CloseUSB(status);
    if (pause)
        pause(1.0f);
    else
        WaitSeconds(1.0f);
    if (status == 0) {
        status = open();
        if (status == 0) status = link.ReadGasCFGData(gas);
        link.CloseUSB(status);
    }
    r.status = status;
    if (status == 0) {
        r.newTenths = gas.mSpanGas;
        r.sensorType = gas.mSensorType;
        const int row = SensorTypeIndex(gas.mSensorType);
        const QString name =
            row >= 0 ? SensorTypes[static_cast<size_t>(row)].mName : QStringLiteral("???");
        r.line = QStringLiteral("[") + name + QStringLiteral("] ") + FormatTenths(r.oldTenths) +
                 QStringLiteral(" => ") + FormatTenths(r.newTenths);
    } else {
        r.line = LangText(486);
    }
    RecordFleet(FleetRecordOf(FleetAction::SpanGas, r.status,
                              r.ok()
                                  ? QStringLiteral("span gas %1 -> %2")
                                        .arg(FormatTenths(r.oldTenths), FormatTenths(r.newTenths))
                                  : QString()));
    return r;
}
