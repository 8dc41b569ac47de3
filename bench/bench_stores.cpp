// The stores at their bounds beside small ones: each operation the user starts on them, on the UI
// thread as the program runs it, so a figure is how long the window does not answer.
//
// BM_StoreOperation/op/bound: bound 0 is a small store (10 macros, 2 profiles), bound 1 the store
// at its bound: a macro store of empty macros up to 4 KiB below MACRO_STORE_MAX_BYTES (some
// 349,500 macros, the most nodes the store holds, the worst case for every walk of the tree) and
// a profile list of PROFILE_STORE_MAX_PROFILES - 1 (room for the one New or Import makes). The
// ratio of the two is what the store's size costs; each operation is at most linear in the store.
//   op 0 start:    the stores read (load_macro_file, load_profiles)
//   op 1 library:  the macro page's library tree filled from the store
//   op 2 new:      a new macro on the macro page (its name typed into the box)
//   op 3 copy:     the selected macro copied
//   op 4 delete:   the selected macro deleted (the page's steps after the confirmation)
//   op 5 import:   a .mcr file read into the library
//   op 6 export:   the selected macro written to a .mcr file
//   op 7 kvx in:   a profile file of 2 macros imported on the key page
//   op 8 kvx out:  a profile of 2 macros exported from the key page
//   op 9 exit:     the stores written (save_macro_to_file, save_profiles)
// What an operation adds is taken away again between rounds, untimed, so the store stays at its
// bound.
//
// BM_ImportProfileFileOfMacros/macros: a profile file of that many empty macros imported on the
// key page over a store of 2000 macros: taken (counter taken 1) up to KVX_MAX_MACROS, refused with
// the read box past it (taken 0). Goal: every row well under a second (the window answers).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/sample_keyboards.h"
#include "controls/msg_dlg.h"
#include "controls/tree_ctrl_ex.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/profile.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/keys/profile_files.h"
#include "pages/macros/macro_dlg.h"
#include "pages/macros/macro_pages.h"
#include "platform/base/files.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/ui.h"
#include "shell/quill_dlg.h"
#include "shell/setting_kb_dlg.h"
#include "tests/support/profile_file_fill.h"

namespace {

void PumpAll() {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) {
        if (m.message == WM_QUIT) break;
        DispatchMessage(&m);
    }
}

// Answers the next skinned box: OK, with a text typed when it asks for one; counts the boxes.
struct BoxAnswer : CWnd {
    int boxes = 0;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_USER + 1) {
            if (HWND h = FindWindow(nullptr, kMsgTopWindowTitle))
                if (auto* box = dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h))) {
                    ++boxes;
                    box->m_strResult = "bench";
                    box->EndDialog(IDOK);
                }
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
    template <class Fn>
    void Run(Fn fn) {
        PostMessage(WM_USER + 1);
        fn();
        PumpAll();
    }
};

// The bytes of a store of n empty macros under the root, ids 1 to n.
std::vector<uint8_t> StoreOfEmptyMacros(size_t n) {
    std::vector<uint8_t> out(n * (sizeof(ST_MACRO_NODE) + MACRO_HEAD_SIZE));
    ST_MACRO_NODE node{};
    node.dwMagic = MACRO_NODE_MAGIC;
    node.dwParentID = MACRO_ROOT_ID;
    node.dwType = MACRO_NODE_MACRO;
    node.dwData = 1;
    ST_MACRO m{};
    m.dwMagic = MACRO_MAGIC;
    m.dwReserved1 = m.dwReserved2 = 1;
    m.szName[0] = u'm';
    uint8_t* p = out.data();
    for (size_t i = 0; i < n; ++i) {
        node.dwID = m.dwID = (DWORD)(i + 1);
        std::memcpy(p, &node, sizeof node);
        std::memcpy(p + sizeof node, &m, MACRO_HEAD_SIZE);
        p += sizeof node + MACRO_HEAD_SIZE;
    }
    return out;
}

// Alder 104's key page in its settings window, the macro page beside it, on a headless layer.
struct Pages {
    bool ok = false;
    std::string data;
    CWnd host;
    BoxAnswer box;
    CQuillDlg main;
    ST_DEV* dev = nullptr;
    std::unique_ptr<CSettingKBDlg> dlg;
    CKeyDlg* keys = nullptr;
    CMacroDlg* macros = nullptr;

    Pages() {
        if (!ui::Initialize(ui::PresenterKind::Headless)) return;
        data = LoadSampleKeyboards("stores");
        gVar.ShowMacro = 1;
        gPageFactories.KeyPage = make_key_page;
        gPageFactories.KbPicture = make_kb_picture;
        create_macro_root();
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == "Alder 104") dev = d;
        if (!dev || ReadKeyboardIni(kb_ini_path(dev), dev) == 0 || !dev->pVar) return;
        dev->pHidDev = std::make_shared<CDevTarnKB>(dev);
        host.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0);
        box.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        ui::SetMainWindow(host.m_hWnd);
        dlg = std::make_unique<CSettingKBDlg>(host.m_hWnd);
        dlg->m_pDev = dev;
        dlg->m_rcPage = gVar.rcPage;
        if (!dlg->Create(host.m_hWnd, WS_CHILD | WS_VISIBLE)) return;
        keys = dynamic_cast<CKeyDlg*>(dlg->m_pKeyDlg.get());
        main.m_pSettingDlg = dlg.get();
        main.m_pMacroDlg = make_macro_page(&host, nullptr);
        macros = dynamic_cast<CMacroDlg*>(main.m_pMacroDlg.get());
        g_pMainDlg = &main;
        if (!keys || !macros) return;
        macros->MoveWindow(RECT{66, 70, 1190, 720});
        macros->ShowWindow(SW_SHOW);
        PumpAll();
        ok = true;
    }
    ~Pages() {
        g_pMainDlg = nullptr;
        main.m_pSettingDlg = nullptr;
        main.m_pMacroDlg.reset();
        dlg.reset();
        if (dev) dev->pHidDev.reset();
        free_macro_tree();
        ui::SetMainWindow(nullptr);
        box.DestroyWindow();
        host.DestroyWindow();
        ui::Shutdown();
        if (!data.empty()) std::filesystem::remove_all(data);
    }
    std::string Path(const std::string& name) const { return data + "/" + name; }
    CProList& Profiles() { return dlg->m_ProList; }
    // The store: n empty macros read from their bytes, and the profile list grown to count.
    bool Fill(size_t n, int count) {
        const std::vector<uint8_t> bytes = StoreOfEmptyMacros(n);
        if (!load_macro_bytes(bytes.data(), bytes.size())) return false;
        ST_PROFILE* p = dlg->GetCurProfile();
        while (Profiles().list.count < count) {
            ST_PROFILE copy = *p;
            copy.dwID = 0x01000000u + (DWORD)Profiles().list.count;
            if (!add_profile(&copy, &Profiles())) return false;
        }
        return true;
    }
    ST_PROFILE* LastProfile() {
        ST_PROFILE* last = nullptr;
        for (ST_PROFILE* p : Profiles().list.Items<ST_PROFILE>()) last = p;
        return last;
    }
    // Selects a macro on the macro page, as a click does.
    void SelectMacro(DWORD id) {
        macros->RefreshLibraryTree(id);
        macros->OnLibraryClick(macros->m_treeLibrary.GetSelectedItem());
    }
};

constexpr size_t kSmallMacros = 10;
constexpr int kSmallProfiles = 2;
// Empty macros up to 4 KiB below the macro store's bound.
constexpr size_t kBoundMacros = (MACRO_STORE_MAX_BYTES - 4096) / (sizeof(ST_MACRO_NODE) + MACRO_HEAD_SIZE);

void BM_StoreOperation(benchmark::State& state) {
    const int op = (int)state.range(0);
    const bool bound = state.range(1) != 0;
    Pages pages;
    if (!pages.ok) return state.SkipWithError("no key page");
    const size_t n = bound ? kBoundMacros : kSmallMacros;
    if (!pages.Fill(n, bound ? (int)PROFILE_STORE_MAX_PROFILES - 1 : kSmallProfiles))
        return state.SkipWithError("store not made");
    CMacroDlg& mp = *pages.macros;
    // The macro the page works on, in the middle of the store; the key page's profile uses it and
    // the one after it.
    const DWORD picked = (DWORD)(n / 2);
    ST_PROFILE* profile = pages.dlg->GetCurProfile();
    profile->key[0][0] = ST_KEYINFO{(DWORD)FUN_CLASS_MACRO << 24, picked, 0, 0, 0, 0, 0};
    profile->key[0][1] = ST_KEYINFO{(DWORD)FUN_CLASS_MACRO << 24, picked + 1, 0, 0, 0, 0, 0};
    pages.keys->m_treeProfile.SelectByKey((int32_t)profile->dwID);
    const std::string macroStore = pages.Path("mac.dct"), profileStore = pages.Path("profile.dct");
    const std::string mcr = pages.Path("one.mcr"), kvx = pages.Path("two.kvx"), outMcr = pages.Path("out.mcr"),
                      outKvx = pages.Path("out.kvx");
    save_macro_to_file(macroStore);
    save_profiles(profileStore, &pages.Profiles());
    write_macro_file(mcr, get_macro_data(picked));
    std::filesystem::remove(kvx);
    ui::QueueFileDialogAnswer(kvx);
    pages.keys->ExportProfile();
    mp.RefreshLibraryTree();
    const size_t storeBefore = macro_store_size();
    auto lastTopId = [] { return static_cast<CMacroNode*>(g_pMacroRoot->pChildren->tail->item)->dwID; };
    for (auto _ : state) {
        switch (op) {
            case 0: {
                load_macro_file(macroStore);
                load_profiles(&pages.Profiles(), profileStore, pages.dev);
                break;
            }
            case 1:
                mp.RefreshLibraryTree();
                break;
            case 2:
                state.PauseTiming();
                pages.SelectMacro(picked);
                state.ResumeTiming();
                pages.box.Run([&] { mp.NewEntry(MACRO_NEW_MACRO); });
                state.PauseTiming();
                delete_macro_node(lastTopId());
                state.ResumeTiming();
                break;
            case 3:
                state.PauseTiming();
                pages.SelectMacro(picked);
                state.ResumeTiming();
                mp.OnCopy();
                state.PauseTiming();
                delete_macro_node(lastTopId());
                state.ResumeTiming();
                break;
            case 4: {
                state.PauseTiming();
                ST_MACRO* m = copy_macro_data(get_macro_data(picked));
                pages.SelectMacro(picked);
                state.ResumeTiming();
                // The page's delete after its confirmation box.
                delete_macro_node(picked);
                mp.m_treeLibrary.DeleteItemEx(mp.m_treeLibrary.GetSelectedItem());
                g_pMainDlg->RefreshDevicePages();
                state.PauseTiming();
                add_macro_data(MACRO_ROOT_ID, m);
                std::free(m);
                state.ResumeTiming();
                break;
            }
            case 5:
                ui::QueueFileDialogAnswer(mcr);
                mp.OnImport();
                state.PauseTiming();
                delete_macro_node(lastTopId());
                state.ResumeTiming();
                break;
            case 6:
                state.PauseTiming();
                pages.SelectMacro(picked);
                std::filesystem::remove(outMcr);  // no question whether to replace it
                state.ResumeTiming();
                ui::QueueFileDialogAnswer(outMcr);
                mp.OnExport();
                break;
            case 7:
                ui::QueueFileDialogAnswer(kvx);
                pages.keys->ImportProfile();
                state.PauseTiming();
                delete_macro_node(lastTopId());
                remove_profile(pages.LastProfile(), &pages.Profiles());
                pages.keys->FillProfileTree();
                state.ResumeTiming();
                break;
            case 8:
                state.PauseTiming();
                std::filesystem::remove(outKvx);
                state.ResumeTiming();
                ui::QueueFileDialogAnswer(outKvx);
                pages.keys->ExportProfile();
                break;
            case 9:
                save_macro_to_file(macroStore);
                save_profiles(profileStore, &pages.Profiles());
                break;
        }
        PumpAll();
    }
    if (macro_store_size() != storeBefore) state.SkipWithError("the store did not stay at its size");
    state.counters["macros"] = (double)n;
    state.counters["boxes"] = pages.box.boxes;
}
BENCHMARK(BM_StoreOperation)
    ->ArgNames({"op", "bound"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ImportProfileFileOfMacros(benchmark::State& state) {
    const size_t macros = (size_t)state.range(0);
    Pages pages;
    if (!pages.ok) return state.SkipWithError("no key page");
    if (!pages.Fill(2000, 1)) return state.SkipWithError("store not made");
    const std::string path = pages.Path("many.kvx");
    const std::vector<uint8_t> bytes = testing_support::ProfileFileOfMacros(*pages.dlg->GetCurProfile(), macros);
    base::AtomicWriteFile(path, bytes.data(), bytes.size());
    bool taken = false;
    for (auto _ : state) {
        ui::QueueFileDialogAnswer(path);
        const int profiles = pages.Profiles().list.count;
        pages.box.Run([&] { pages.keys->ImportProfile(); });
        taken = pages.Profiles().list.count == profiles + 1;
        state.PauseTiming();
        if (taken) {
            delete_macro_node(static_cast<CMacroNode*>(g_pMacroRoot->pChildren->tail->item)->dwID);
            remove_profile(pages.LastProfile(), &pages.Profiles());
            pages.keys->FillProfileTree();
        }
        state.ResumeTiming();
    }
    state.counters["taken"] = taken ? 1 : 0;
    state.counters["boxes"] = pages.box.boxes;
}
BENCHMARK(BM_ImportProfileFileOfMacros)
    ->Arg(100)
    ->Arg(101)
    ->Arg((int64_t)KVX_MAX_MACROS)
    ->Arg((int64_t)KVX_MAX_MACROS + 1)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
