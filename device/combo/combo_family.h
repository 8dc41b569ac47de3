// The combo receiver family (protocol 28, protocol tag 0x5588): one receiver with a keyboard and a
// mouse member, reached in the Moss framing with report id 0x15. Discovery sets the receiver up
// (which members are online, each member's code) and starts its service thread.
#pragma once

#include <cstdint>

#include "core/hid_dev.h"
#include "device/discovery.h"

// The combo receiver's kind (IsOurWireless): type 0, tag 0x5588.
constexpr uint32_t WIRELESS_COMBO = (0u << 16) | HIDDEV_TAG_COMBO;

extern const ST_FAMILY gFamilyCombo;
