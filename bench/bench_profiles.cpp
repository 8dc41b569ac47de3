// The stores of macros and profiles: loading and saving a library of 1000 macros (in 20 folders,
// 20 events each) and a device's list of 20 profiles.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "core/macro.h"
#include "core/profile.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"

namespace {

// Makes the folder once per process and hands back the same path afterwards, so the macro and
// profile stores share one root and a repeated setup writes over its earlier files.
std::string TempFolder() {
    static std::string dir;
    if (dir.empty()) {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the six X's in place.
        char tmpl[] = "/tmp/quill-bench-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir;
}

// Builds the library on the virtual clock (every new id waits 20 ms) and writes it.
std::string MakeMacroStore() {
    std::string path = TempFolder() + "/mac.dct";
    // Ends when this function returns, so the callers' timed loops run outside it.
    base::ScopedVirtualClock clock;
    create_macro_root();
    for (int f = 0; f < 20; ++f) {
        CMacroNode* folder = add_macro_folder(MACRO_ROOT_ID, ("Folder " + std::to_string(f)).c_str());
        for (int m = 0; m < 50; ++m) {
            alignas(ST_MACRO) unsigned char buf[MACRO_HEAD_SIZE + 12 * 20];
            ST_MACRO* macro = reinterpret_cast<ST_MACRO*>(buf);
            new_macro_data(("Macro " + std::to_string(m)).c_str(), macro);
            macro->nItemNum = 20;
            // The code rises with i while the second field alternates: i = 0 gives 0x41 with 0, i
            // = 1 gives 0x42 with 1, up to 0x54 with 1.
            for (int i = 0; i < 20; ++i) macro_items(macro)[i] = {(WORD)(0x41 + i), (WORD)(i & 1), 30, 0};
            macro_items(macro)[20] = {};
            add_macro_data(folder->dwID, macro);
        }
    }
    save_macro_to_file(path);
    return path;
}

// The library is built before the loop and so is not timed. A tree is already in memory at each
// load: the built one at first, then the one the previous load left.
void BM_LoadMacroLibrary1000(benchmark::State& state) {
    std::string path = MakeMacroStore();
    for (auto _ : state) {
        load_macro_file(path);
        benchmark::DoNotOptimize(g_pMacroRoot);
    }
    free_macro_tree();
}
BENCHMARK(BM_LoadMacroLibrary1000)->Unit(benchmark::kMillisecond);

void BM_SaveMacroLibrary1000(benchmark::State& state) {
    std::string path = MakeMacroStore();
    // The tree that gets saved is thus one read from the file, not the one just built.
    load_macro_file(path);
    for (auto _ : state) benchmark::DoNotOptimize(save_macro_to_file(path));
    free_macro_tree();
}
BENCHMARK(BM_SaveMacroLibrary1000)->Unit(benchmark::kMillisecond);

// Fills the caller's list as well as the file, with profiles that differ only in their ids, 0x100
// to 0x113.
std::string MakeProfileStore(CProList* list) {
    std::string path = TempFolder() + "/dev/profile.dct";
    ST_PROFILE p{};
    for (DWORD i = 0; i < 20; ++i) {
        p.dwCfgNumber = CFG_NUMBER;
        p.dwID = 0x100 + i;
        add_profile(&p, list);
    }
    list->pCurPro = first_profile(list);
    save_profiles(path, list);
    return path;
}

// Each pass loads into the same list, which the setup has already filled.
void BM_LoadProfiles20(benchmark::State& state) {
    CProList list;
    std::string path = MakeProfileStore(&list);
    ST_DEV dev;
    dev.nDevType = DEV_TYPE_KEYBOARD;
    for (auto _ : state) benchmark::DoNotOptimize(load_profiles(&list, path, &dev));
}
BENCHMARK(BM_LoadProfiles20)->Unit(benchmark::kMillisecond);

void BM_SaveProfiles20(benchmark::State& state) {
    CProList list;
    std::string path = MakeProfileStore(&list);
    // Every pass writes the same unchanged list to the same path.
    for (auto _ : state) benchmark::DoNotOptimize(save_profiles(path, &list));
}
BENCHMARK(BM_SaveProfiles20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
