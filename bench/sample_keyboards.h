#pragma once
// The window layer's globals, the build's program folder and the sample keyboards' definitions, as a
// settings window finds them at start, with a fresh data folder under /tmp named after `tag` (returned).

#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/devlist.h"
#include "device/discovery.h"
#include "platform/base/files.h"
#include "shell/page_services.h"

inline std::string LoadSampleKeyboards(const char* tag) {
    gVar = ST_GVAR{};
    gVar.Title = "Quill";
    gVar.rcPage = RECT{0, 70, 1190, 720};
    gVar.NaviW = 66;
    gVar.ProListW = 200;
    const std::string data = std::string("/tmp/quill-bench-") + tag + "-" + std::to_string(std::rand());
    base::MakeDirs(data, 0700);
    szDataDir = data + "/";
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    destroy_device_registry();
    reset_discovery_state();
    scan_definition_folder(szAppDir + "Dev/kb/", DEV_TYPE_KEYBOARD);
    gPageFactories = ST_PAGE_FACTORIES{};
    return data;
}
