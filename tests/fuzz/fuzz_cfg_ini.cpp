// Fuzz target: Cfg.ini of arbitrary bytes in the program folder, read as the start reads it
// (LoadCfgIni, its language list through ReadLanguages). Every text comes out within its bound,
// the data folder's name is never empty, and the languages are the first entries in a row, each
// with a name and a code within 19 units. The program folder is a folder of the process's own on
// tmpfs; its boxes are answered at once and the log, at a debug level that writes one, goes into
// that folder too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/ui_text.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

bool Within(const std::string& s, size_t units) { return base::Utf16Length(s) <= units; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        const std::string dir = fuzz::ScratchFolder("quill-fuzz-cfg-ini").string();
        szAppDir = dir + "/";
        // The desktop folder (the log's) and every other folder the readers might ask for.
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("XDG_DESKTOP_DIR", dir.c_str(), 1);
        base::SetMessageSink([](const base::MessageRequest&) { return IDOK; });
        return true;
    }();
    (void)ready;
    fuzz::WriteInput(cfg_ini_path(), data, size);
    base::IniFlushCache();
    gVar = ST_GVAR{};
    LoadCfgIni();
    Need(!gVar.appdir.empty() && Within(gVar.appdir, 29));
    Need(Within(gVar.Title, 49) && Within(gVar.szUpdateDir, 79) && Within(gVar.FontName, 29) &&
         Within(gVar.szOnlyShow, 19) && Within(gVar.szServerAddr, 63));
    bool ended = false;
    int named = 0;
    for (const ST_LANGENTRY& lang : gVar.Lang) {
        Need(Within(lang.name, 19) && Within(lang.code, 19));
        const bool set = !lang.name.empty() || !lang.code.empty();
        Need(!(set && ended));
        if (!set) ended = true;
        named += set;
    }
    Need(language_count() <= named);
    return 0;
}
