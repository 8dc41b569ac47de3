// Fuzz target: mac.dct reading of arbitrary bytes, then the bytes a save writes, read again, must
// give the same bytes (what was kept round-trips), and no folder lies deeper than the store takes.
// Every look-up walks the tree that was read. The same bytes read from a file (on tmpfs) give the
// same tree; a file read only in part has its bytes kept whole beside it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/macro.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The levels below children (a folder's children are one level down).
int Depth(const CMyList* children) {
    int deepest = 0;
    if (!children) return 0;
    for (CMacroNode* n : children->Items<CMacroNode>()) {
        const int d = 1 + Depth(n->pChildren);
        if (d > deepest) deepest = d;
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& file = fuzz::InputFile("quill-fuzz-macro", ".dct");
    fuzz::WriteInput(file, data, size);
    if (!load_macro_file(file.string())) abort();
    fuzz::CheckStoreCopies(data, size);
    const std::vector<uint8_t> fromFile = macro_store_bytes();
    free_macro_tree();
    if (load_macro_bytes(data, size)) {
        std::vector<uint8_t> once = macro_store_bytes();
        if (once != fromFile) abort();
        if (!load_macro_bytes(once.data(), once.size())) abort();
        if (macro_store_bytes() != once) abort();
        // The root's children are level 1; nothing lies below level MACRO_MAX_DEPTH.
        if (g_pMacroRoot && Depth(g_pMacroRoot->pChildren) > MACRO_MAX_DEPTH) abort();
        for (DWORD id : {0u, 0x101u, MACRO_ROOT_ID}) (void)get_macro_data(id);
        if (g_pMacroRoot) clear_macro_marks(g_pMacroRoot->pChildren);
    }
    free_macro_tree();
    return 0;
}
