// What the tray's client adds to the driver's port messages: the cleanup kind an older driver
// sent, which this client still answers.
#pragma once

#include <cstdint>

#include "driver/port_messages.h"

// Laid out as kind 8 (2064 bytes); the driver never sends it, and the client answers it empty.
constexpr std::uint16_t QMMINIFILTER_CLEANUP_FILE_LEGACY = 7;
