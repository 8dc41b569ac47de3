// The Tarn keyboard's apply: a profile written into the keyboard part by part as the change code
// asks (key matrices and macros, colour groups, colour table, LED configuration block), with the
// protocol's pauses and the progress messages to the progress window. CDevTarnKB::ApplySetting is
// this sequence; Moss and combo keyboards run it on a temporary CDevTarnKB whose proxy they are.
#pragma once

#include <cstdint>

#include "core/message_ids.h"
#include "core/profile.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/ui/ui_types.h"

// The cancel notice posted to the progress window when the apply stops on the user's cancel:
// TARN_APPLY_CANCELLED_MSG (core/message_ids.h).

// 1 done (also when cancelled), 0 failed. The progress window field of the object is set for the
// run and cleared at its end.
int32_t tarn_kb_apply_setting(CDevTarnKB* dev, ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                              int32_t nData);
