#pragma once
// Three short detector actions of the main window without widgets: the log reset, the
// power-down and the fresh read that opens the sensor calibration, and the span gas change.
// Each opens the link, works and closes it; the caller paints the status line and shows
// the result. A port that cannot be opened raises (ECommError) with the port closed, except
// in the span gas change, which reports every failure in its result line.

#include "DeviceWorkflows.h"
#include "SGDComms.h"

#include <QString>
#include <functional>

// Identity (product 1), then the log reset (mode 1). The status of the first failing step.
uint8_t RunLogReset(DeviceSession& session);
// Identity (product 1), then the power-down (mode 26). After a success the link closes
// without the session end, which a detector switching off would not answer; an error
// reply from any step becomes 193.
uint8_t RunPowerDown(DeviceSession& session);
// Identity and both configuration blocks for the sensor calibration; cfg is replaced on
// success.
uint8_t ReadConfigForCalibration(DeviceSession& session, RSGDCFG& cfg);

// ------------------------------------------------------------------ span gas change

struct SpanGasChange {
    uint8_t status = 0;
    int oldTenths = 0;      // the value before the change (0 when it could not be read)
    int newTenths = 0;      // the value read back
    uint8_t sensorType = 0; // of the configuration read back
    // "[H2S] 18.0 => 25.5" on success, the failure text otherwise.
    QString line;
    bool ok() const { return status == 0; }
};

// Writes `value` (in the sensor's unit, stored in tenths) as the detector's span gas with
// the first 22 bytes of the gas block, pauses one second through `pause`, and reads the
// block back. `pause` lets a window keep painting; unset, the thread sleeps. A value
// outside 0 to 100 (the window's limits, well inside what the detector's field holds) is
// refused with kSpanGasRefused and its limits in the line, and nothing is sent.
SpanGasChange ChangeSpanGas(TComSGD& link, double value,
                            const std::function<void(float seconds)>& pause = {});
