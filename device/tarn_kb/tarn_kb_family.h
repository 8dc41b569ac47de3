// The Tarn keyboard family's descriptor (protocol numbers 24 and 26, protocol tag 0x0C5B).
#pragma once

#include "device/discovery.h"

extern const ST_FAMILY gFamilyTarnKB;
