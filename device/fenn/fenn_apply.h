// The Fenn keyboard's apply: key matrix and macros, the profile block, the colour table and the
// per-key colour planes, as the change code asks, with the protocol's pauses. It runs to its end:
// the progress window's cancel does not stop it.
#pragma once

#include <cstdint>

#include "core/profile.h"
#include "device/fenn/dev_fenn_kb.h"
#include "platform/ui/ui_types.h"

// 1 done, 0 failed.
int32_t fenn_apply_setting(CDevFennKB* dev, ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                           int32_t nData);
