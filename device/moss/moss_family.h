// The Moss family: devices behind a Moss receiver (protocol tag 0x7A41), and with Suwnd the
// receiver-only keyboard models of protocol 24. Its receiver is watched by Watcher_Thread_Moss
// until the device behind it is switched on and identified.
#pragma once

#include <cstdint>

#include "core/hid_dev.h"
#include "device/discovery.h"

// The Moss receiver's kind (IsOurWireless): type 1, tag 0x7A41.
constexpr uint32_t WIRELESS_MOSS = (1u << 16) | HIDDEV_TAG_MOSS;

// The watcher of one Moss receiver (its slot of the watcher table): waits until the device behind
// the receiver is online, reads its code and hands it to OnNewDongle.
void Watcher_Thread_Moss(const ST_FAMILY& family, CDeviceOwner* owner, int slot);

extern const ST_FAMILY gFamilyMoss;
