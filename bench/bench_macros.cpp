// The macro editor's time line and the macro page's event list: a repaint of the time line with
// 1000 actions at the coarsest and the finest scale, a repaint of the event list with 1015 rows,
// filling that list from a stored macro (1015 and 65535 events) up to its first paint, a stored
// macro of 1000 events turned into actions and back, and a profile file of the most macros it holds imported. Compare
// the repaints with bench_ui's BM_PaintFullWindowHeadless.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "controls/tree_ctrl_ex_rk.h"
#include "core/keytable.h"
#include "pages/keys/profile_files.h"
#include "pages/macros/action_view.h"
#include "pages/macros/macro_dlg.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/ui.h"

namespace {

struct Layer {
    Layer() { ui::Initialize(ui::PresenterKind::Headless); }
    ~Layer() { ui::Shutdown(); }
};

ST_MACRO* MakeMacro(int events) {
    auto* m = static_cast<ST_MACRO*>(std::calloc(1, MACRO_HEAD_SIZE + 12 * (size_t)events));
    new_macro_data("bench", m);
    m->nItemNum = (DWORD)events;
    for (int i = 0; i < events; ++i) m->item[i] = ST_MACRO_ITEM{(WORD)('A' + (i / 2) % 20), (WORD)(i % 2 == 0), 25, 0};
    return m;
}

void FillActions(int n) {
    action_list().RemoveAll();
    for (int i = 0; i < n; ++i) action_list_append(ST_ACTION{'A' + i % 20, 30u * i, 30u * i + 20, i % 7 == 0, 0});
}

void BM_TimeLinePaint(benchmark::State& state) {
    Layer layer;
    FillActions(1000);
    CActionView view;
    view.SetScale((int)state.range(0));
    ui::MemCanvas canvas(600, 400);
    for (auto _ : state) {
        view.DrawContent(&canvas, 0, 0);
        benchmark::ClobberMemory();
    }
    action_list().RemoveAll();
}
BENCHMARK(BM_TimeLinePaint)->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond);

struct ListHost {
    CWnd host;
    CTreeCtrlExRk list;
    CMacroDlg page;
    ListHost() {
        host.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 600, 600}, nullptr, 0);
        list.CreateEx(host.m_hWnd, IDC_MACRO_EVENT_LIST, nullptr, {}, {}, RECT{0, 0, 480, 500}, RECT{0, 0, 480, 500});
        list.SetItemHeight(46);
    }
    ~ListHost() { host.DestroyWindow(); }
};

void BM_EventListPaint(benchmark::State& state) {
    Layer layer;
    ListHost h;
    ST_MACRO* m = MakeMacro(1015);
    h.page.FillActionTree(m, &h.list);
    for (auto _ : state) {
        h.list.Invalidate(FALSE);
        UpdateWindow(h.list.m_hWnd);
    }
    std::free(m);
}
BENCHMARK(BM_EventListPaint)->Unit(benchmark::kMillisecond);

void BM_FillActionTreeToFirstPaint(benchmark::State& state) {
    Layer layer;
    ListHost h;
    ST_MACRO* m = MakeMacro((int)state.range(0));
    for (auto _ : state) {
        h.page.FillActionTree(m, &h.list);
        UpdateWindow(h.list.m_hWnd);
    }
    std::free(m);
}
// The most rows a list holds (a stored macro of 65535 events), against the 1015 a save keeps.
BENCHMARK(BM_FillActionTreeToFirstPaint)->Arg(1015)->Arg(65535)->Unit(benchmark::kMillisecond);

// A profile file with n empty macros imported into a fresh store: the bounded read, the folder,
// a fresh id for every macro and the profile. n = 0 is the reference of the same run.
void BM_ImportProfileMacros(benchmark::State& state) {
    const int n = (int)state.range(0);
    std::vector<uint8_t> bytes(sizeof(ST_PROFILE));
    ST_PROFILE profile{};
    profile.dwCfgNumber = CFG_NUMBER;
    base::Utf8ToUtf16Field("imported", profile.szName, PROFILE_NAME_UNITS);
    for (int i = 0; i < n && i < PROFILE_LAYERS * PROFILE_KEYS; ++i) {
        ST_KEYINFO& k = profile.key[i / PROFILE_KEYS][i % PROFILE_KEYS];
        k.dwFunID = FUN_CLASS_MACRO << 24;
        k.dwMacroID = 0x1000 + (DWORD)i;
    }
    std::memcpy(bytes.data(), &profile, sizeof profile);
    for (int i = 0; i < n; ++i) {
        ST_MACRO m{};
        new_macro_data("m", &m);
        m.dwID = 0x1000 + (DWORD)i;
        const size_t at = bytes.size();
        bytes.resize(at + MACRO_HEAD_SIZE);
        std::memcpy(bytes.data() + at, &m, MACRO_HEAD_SIZE);
    }
    const std::string path = (std::filesystem::temp_directory_path() / "quill-bench-import.kvx").string();
    base::AtomicWriteFile(path, bytes.data(), bytes.size());
    for (auto _ : state) {
        create_macro_root();
        ST_KVX_FILE file;
        int err = 0;
        if (read_profile_file(path, nullptr, &file, &err) != PROFILE_FILE_OK) {
            state.SkipWithError("read failed");
            break;
        }
        CProList list;
        add_imported_profile(nullptr, &list, &file, "imported", nullptr);
        benchmark::DoNotOptimize(file.profile.dwID);
    }
    free_macro_tree();
    std::remove(path.c_str());
}
BENCHMARK(BM_ImportProfileMacros)->Arg(0)->Arg((int64_t)KVX_MAX_MACROS)->Unit(benchmark::kMillisecond);

void BM_InitByMacroAndBuildMacro(benchmark::State& state) {
    ST_MACRO* m = MakeMacro(1000);
    CActionView view;
    view.m_pMacro = m;
    for (auto _ : state) {
        view.InitByMacro();
        ST_MACRO* back = view.BuildMacro();
        benchmark::DoNotOptimize(back);
        std::free(back);
    }
    action_list().RemoveAll();
    std::free(m);
}
BENCHMARK(BM_InitByMacroAndBuildMacro)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
