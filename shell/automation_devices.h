// The automation channel's device commands (test infrastructure): `device <model name>` makes
// the connected device of that name current, as a click on its icon in the device strip does, and
// reaches every device, also those the strip has no room for.
#pragma once

#include <string>

#include "platform/ui/automation.h"

// Registers the device commands with the channel; the main window calls it beside `apply`.
void AddDeviceAutomationCommands();

// `device <name>`, on the channel's thread: posts WM_CUR_DEV_CHANGED for the record of that
// szName that has a device object and answers "ok <name>" once its settings window is current,
// else "error: ..." naming why ("error: a modal box is open" while a box's modal loop runs above
// the main window's).
ui::AutomationAnswer RunAutomationDevice(const std::string& args);
