#include "core/config.h"
#include "core/devdefs.h"

// Every definition file of the folder tree becomes one record of the device list (mice with their
// parameter blocks; keyboards read theirs from KB.ini when their settings window is first made).
void scan_definition_folder(const std::string& folder, int kind) { scan_ini_folder(folder, &ReadDeviceIni, kind); }
