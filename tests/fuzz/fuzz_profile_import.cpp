// Fuzz target: a profile file (*.kvx) of arbitrary bytes imported into an empty macro store as the
// key page imports it: read for a keyboard, its room in the store asked, a folder made, then
// add_imported_macros. Every macro the file brought is in that folder whole, under a fresh id of
// its own with its mark cleared; each key that named a macro the file brought names that macro's
// fresh id (the first macro of the file with the key's id), and every other key is as read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/keytable.h"
#include "pages/keys/profile_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ST_DEV kb;
    fuzz::SampleKeyboard(kb);
    ST_KVX_FILE file;
    if (!parse_profile_file(data, size, &kb, &file)) return 0;
    free_macro_tree();
    Need(create_macro_root());
    if (!macro_store_has_room(imported_macros_cost(file))) return 0;
    CMacroNode* folder = add_macro_folder(MACRO_ROOT_ID, "Imported");
    Need(folder != nullptr);
    const auto read = std::make_unique<ST_PROFILE>(file.profile);
    std::vector<DWORD> oldIds;
    std::vector<std::vector<uint8_t>> bodies;
    for (const ST_MACRO* m : file.macros) {
        oldIds.push_back(m->dwID);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(m);
        bodies.emplace_back(b, b + macro_data_size(m));
    }
    CTimeIdsInUse inUse;
    add_imported_macros(&file, folder, &inUse);
    std::set<DWORD> fresh;
    for (size_t i = 0; i < file.macros.size(); ++i) {
        const ST_MACRO* m = file.macros[i];
        Need(m->dwID != 0 && m->dwMark == 0 && fresh.insert(m->dwID).second);
        Need(find_macro_node(folder->pChildren, m->dwID) != nullptr);
        const ST_MACRO* stored = get_macro_data(m->dwID);
        Need(stored != nullptr && macro_data_size(stored) == bodies[i].size());
        // As read but for its id and its mark.
        std::vector<uint8_t> want = bodies[i];
        ST_MACRO head;
        std::memcpy(&head, want.data(), MACRO_HEAD_SIZE);
        head.dwID = m->dwID;
        head.dwMark = 0;
        std::memcpy(want.data(), &head, MACRO_HEAD_SIZE);
        Need(std::memcmp(stored, want.data(), want.size()) == 0);
    }
    for (int l = 0; l < PROFILE_LAYERS; ++l)
        for (int k = 0; k < PROFILE_KEYS; ++k) {
            const ST_KEYINFO& was = read->key[l][k];
            ST_KEYINFO want = was;
            if (keyinfo_class(was) == FUN_CLASS_MACRO)
                for (size_t i = 0; i < oldIds.size(); ++i)
                    if (oldIds[i] == was.dwMacroID) {
                        want.dwMacroID = file.macros[i]->dwID;
                        break;
                    }
            Need(std::memcmp(&file.profile.key[l][k], &want, sizeof want) == 0);
        }
    free_macro_tree();
    return 0;
}
