// The Tarn mouse family (protocol 25, protocol tag 0x8805): mice on a cable, and mice behind their
// own receiver, which Watcher_Thread_Mouse watches until the mouse is switched on and identified.
#pragma once

#include <cstdint>

#include "core/hid_dev.h"
#include "device/discovery.h"

// The Tarn mouse receiver's kind (IsOurWireless): type 0, tag 0x8805.
constexpr uint32_t WIRELESS_TARN_MS = (0u << 16) | HIDDEV_TAG_TARN_MS;

// The watcher of one Tarn mouse receiver (its slot of the watcher table): asks through a
// temporary device object of the family whether the mouse is online, waits for it, reads its code
// and hands it to OnNewDongle.
void Watcher_Thread_Mouse(const ST_FAMILY& family, CDeviceOwner* owner, int slot);

extern const ST_FAMILY gFamilyTarnMS;
