// The Fenn keyboard family (protocol 22, protocol tag 0xC5B0): keyboards on a cable.
#pragma once

#include "device/discovery.h"

extern const ST_FAMILY gFamilyFennKB;
