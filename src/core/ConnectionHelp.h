#pragma once
// The connection check as the window and sgdtool run it, and when a failed action offers it.

#include "ConnectionCheck.h"

#include <cstdint>
#include <functional>

// Seconds the handshake is tried on each port, as long as an action tries it.
constexpr float kCheckHandshakeSeconds = 5.0f;

// True for the statuses whose cause lies between the tool and the detector and that the
// connection check can explain: no port found (255), the port failed (161), no answer to
// the handshake (160).
bool OffersConnectionCheck(uint8_t status);

// The question added to such a failure's message.
QString ConnectionCheckQuestion();

// The check on this machine: the bridges, the extra ports (--port, the virtual detector)
// and the handshake on each port that opens; `onIdle` runs during the handshake's waits.
ConnectionReport RunConnectionCheck(const std::function<void()>& onIdle = {});
