// quill: reads its configuration and device definitions, sets up the log and the data folder.
#include <cstdio>

#include "core/config.h"
#include "core/helpers.h"
#include "core/log.h"
#include "platform/base/clock.h"

int main(int /*argc*/, char** /*argv*/) {
    szAppDir = find_program_folder();
    LoadDeviceDefinitions();
    SYSTEMTIME t = base::GetLocalTime();
    pfnLog("--------------------------------------------------");
    pfnLog("Launch %04d-%d-%d %d:%d, ver=%x, AppTitle=%s", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           (unsigned)gVar.Ver, gVar.Title.c_str());
    make_data_dir();
    pfnLog("Driver exit");
    return 0;
}
