// The Tarn keyboard's interface choice and identification over the HID table.
#pragma once

#include <cstdint>

class CDevTarnKB;

// The body of CDevTarnKB::FindHIDDevice: 1 found and opened, FIND_ACCESS_DENIED, 0 not found.
int32_t TarnKB_FindHIDDevice(CDevTarnKB* dev);
