// libFuzzer target: mac.dct loading of arbitrary bytes, then a save and a second load, which must
// give the same bytes again (what was kept round-trips).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/macro.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"

namespace {

const std::string& Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/quill-fuzz-macro-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in = Folder() + "/in.dct", out = Folder() + "/out.dct", again = Folder() + "/again.dct";
    if (!base::AtomicWriteFile(in, data, size)) return 0;
    if (load_macro_file(in)) {
        if (!save_macro_to_file(out)) abort();
        if (!load_macro_file(out) || !save_macro_to_file(again)) abort();
        if (base::ReadFileBytes(out) != base::ReadFileBytes(again)) abort();
        // Every look-up walks the tree that was read.
        for (DWORD id : {0u, 0x101u, MACRO_ROOT_ID}) (void)get_macro_data(id);
        if (g_pMacroRoot) clear_macro_marks(g_pMacroRoot->pChildren);
    }
    free_macro_tree();
    return 0;
}
