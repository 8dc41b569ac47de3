// The Tarn keyboard apply end to end: the sample keyboards' definitions, their default profiles,
// the apply worker, CDevTarnKB on the emulator, on the virtual clock. What lands in the emulator's
// memory is compared with the device forms (whose bytes the conversion tests pin by hand) and with
// bytes worked out here from the sample definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/profile.h"
#include "device/apply_worker.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "device/tarn_kb/tarn_kb_apply.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/device/sample_devices.h"
#include "tests/device/test_owner.h"
#include "tests/sim/sim_stats.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/waits.h"

using sim::SimRecord;
using testing_support::SourceDir;

namespace {

using testing_support::Pump;
using testing_support::WaitUntil;

// The Tarn keyboard, with a hook where the user's cancel can arrive.
class AppliedTarnKB : public CDevTarnKB {
public:
    using CDevTarnKB::CDevTarnKB;
    int32_t SetMatrix(int32_t layer, const BYTE* data, int32_t length) override {
        int32_t r = CDevTarnKB::SetMatrix(layer, data, length);
        if (layer == cancelAfterLayer) Abort();  // the user's cancel arrives during this layer
        return r;
    }
    int cancelAfterLayer = -1;
};

class ProgressWnd : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == APPLY_PROGRESS_MSG) percents.push_back((int)w);
        if (msg == TARN_APPLY_CANCELLED_MSG) {
            cancelled.push_back((int)w);
            percents.push_back(-45);
        }
        if (msg == WM_CLOSE) {
            ++closes;
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
    std::vector<int> percents;
    std::vector<int> cancelled;
    int closes = 0;
};

using device_testing::AddMacro;
using device_testing::FindSample;
using device_testing::Head;
using device_testing::MacroKey;

class TarnKbApplyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Rowan 4R of the fixtures: a keyboard with the reset command.
        device_testing::LoadSampleDefinitions({{"data/Dev/kb", 1}, {"tests/fixtures/dev/kb", 1}});
    }
    static void TearDownTestSuite() { gDevList.Clear(); }

    void SetUp() override {
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxes = std::make_unique<base::RecordingMessageSink>();
        gVar.GoWithNoDev = 0;
        gVar.WaitTm = 30;
        hid::SetBackend(&host);
        ASSERT_TRUE(create_macro_root());
        ASSERT_TRUE(StartApplyThread(nullptr, &owner));
    }
    void TearDown() override {
        StopApplyThread();
        // Whatever a test did, the driver never sent a report the keyboard must refuse.
        if (emu)
            for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        if (rec) rec->pHidDev.reset();
        dev.reset();
        host.Clear();
        hid::SetBackend(nullptr);
        free_macro_tree();
        boxes.reset();
        ui::Shutdown();
        gVar.GoWithNoDev = 0;
    }

    // The sample keyboard on the emulator, current in the owner with its default profile.
    void Connect(const std::string& name) {
        rec = FindSample(name);
        ASSERT_NE(rec, nullptr) << name;
        ASSERT_NE(rec->pVar, nullptr);
        sim::TarnKbEmulator::Config cfg;
        cfg.protocol = rec->nFw;
        cfg.screen = rec->bShowScreen != 0;
        emu = std::make_shared<sim::TarnKbEmulator>(cfg);
        std::string node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        dev = std::make_shared<AppliedTarnKB>(rec);
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
        dev->m_hDev = h;
        dev->SetPath(node + "&col02");
        rec->pHidDev = dev;
        make_profile(&profile, "Profile1", rec);
        owner.dev = rec;
        owner.profile = &profile;
        emu->Records().Clear();
    }
    HWND MakeProgress(ProgressWnd& w) {
        w.CreateEx(0, APPLY_PROGRESS_TITLE, WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 40}, nullptr, 0);
        return w.m_hWnd;
    }
    // Runs one request through the worker and waits for its end.
    void Apply(DWORD code, bool withProgress, ProgressWnd* w = nullptr) {
        int over = logs.Count("Apply Over");
        if (withProgress)
            RequestApply(code);
        else
            RequestApplySilent(code);
        ASSERT_TRUE(WaitUntil([&] { return logs.Count("Apply Over") > over; }, 20000));
        if (w) {
            ASSERT_TRUE(WaitUntil(
                [&] {
                    Pump();
                    return w->closes >= 2;
                },
                20000));
        }
    }
    std::vector<BYTE> Commands() {
        std::vector<BYTE> out;
        for (auto& r : emu->Records().Of(SimRecord::SetFeature))
            if (r.bytes.size() > 1 && (out.empty() || out.back() != r.bytes[1])) out.push_back(r.bytes[1]);
        return out;
    }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    testing_support::LogCapture logs;
    TestOwner owner;
    ST_DEV* rec = nullptr;
    std::shared_ptr<sim::TarnKbEmulator> emu;
    std::shared_ptr<AppliedTarnKB> dev;
    ST_PROFILE profile;
};

}  // namespace

TEST_F(TarnKbApplyTest, WholeProfileReachesEachSampleKeyboard) {
    for (const char* name : {"Alder 104", "Birch 104S", "Dune 104W"}) {
        SCOPED_TRACE(name);
        Connect(name);
        const ST_DEVVAR& v = *rec->pVar;
        const int mlen = v.MatrixLen;
        ST_PROFILE expect = profile;
        std::vector<BYTE> ledBefore = emu->LedBlock();
        ProgressWnd w;
        MakeProgress(w);
        Apply(APPLY_WHOLE_PROFILE, true, &w);
        EXPECT_TRUE(boxes->Messages().empty());
        EXPECT_EQ(simtest::OnlyStats(*emu).pace, 0);  // every report after its 20 ms

        // Key matrices of every layer, as converted.
        TarnMatrix matrix = {};
        std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX);
        int size = v.nMacroBufferSize, count = 0;
        ASSERT_EQ(FillMatrix(matrix, &size, rec, &expect, block.data(), &count), 1);
        EXPECT_EQ(count, 0);
        for (int l = 0; l < 4; ++l) {
            std::vector<BYTE> want((size_t)mlen * 4);
            std::memcpy(want.data(), matrix[l], want.size());
            EXPECT_EQ(Head(emu->Matrix(l), want.size()), want) << "layer " << l;
        }
        // Spot checks worked out from KB.ini: the Esc key (HID usage 0x29) at its matrix index,
        // and the check word that ends every layer.
        int esc = key_table_index(v.stKeyInfo[0], 0x1B);
        ASSERT_GE(esc, 0);
        auto m0 = emu->Matrix(0);
        EXPECT_EQ(m0[4 * esc + 3], 0x29);
        EXPECT_EQ(m0[4 * (mlen - 1) + 2], 0x5A);
        EXPECT_EQ(m0[4 * (mlen - 1) + 3], 0xA5);
        EXPECT_TRUE(emu->Macro().empty());

        // The colour table (the current effect is not the per-key one).
        BYTE table[TARN_COLOR_TABLE_CRC_SIZE];
        size_t tlen = fill_color_table(table, rec, &expect);
        EXPECT_EQ(Head(emu->ColorTable(), tlen), std::vector<BYTE>(table, table + tlen));
        EXPECT_EQ(emu->ColorTable()[506], 0x5A);

        // The LED block: the keyboard's own block with the layout's bytes.
        std::vector<BYTE> ledWant = ledBefore;
        if (v.SubFw == 1)
            FillCfg_LowDaly(rec, ledWant.data(), &expect, APPLY_WHOLE_PROFILE);
        else
            FillCfg_SideLED(ledWant.data(), rec, &expect, APPLY_WHOLE_PROFILE, true);  // 0xFF holds 0x20
        EXPECT_EQ(emu->LedBlock(), ledWant);
        const int mode = v.LedOpt[expect.kb.nLedIndex].nMode;
        EXPECT_EQ(emu->LedBlock()[v.SubFw == 1 ? 33 : 10], mode);
        EXPECT_EQ(emu->LedBlock()[v.SubFw == 1 ? 9 : 24], v.SleepHW[expect.kb.nSleepIndex]);

        // 0xFF carries the reset bit: the dirty colour groups go too (groups the definition does
        // not have stay empty). Then the blocks in their order.
        const int groups = std::min<int>(v.DuduvavGroupNum, 5);
        ASSERT_NE(expect.kb.dwColorSetMask, 0u);
        for (int g = 0; g < 5; ++g) {
            BYTE gw[TARN_GROUP_SIZE] = {};
            if (g < groups && (expect.kb.dwColorSetMask >> g & 1)) fill_color_group(gw, rec, &expect, g, mlen);
            EXPECT_EQ(emu->ColorGroup(g), std::vector<BYTE>(gw, gw + TARN_GROUP_SIZE)) << "group " << g;
        }
        EXPECT_EQ(profile.kb.dwColorSetMask, 0u);
        std::vector<BYTE> order = {0x03, 0x06, 0x0A, 0x84, 0x04};
        EXPECT_EQ(Commands(), order);
        for (auto& r : emu->Records().Of(SimRecord::SetFeature)) EXPECT_EQ(r.bytes[0], rec->nFw == 24 ? 6 : 9);

        // Progress 20, 40, 100; the written layers are no longer marked in the original profile.
        EXPECT_EQ(w.percents, (std::vector<int>{20, 40, 100}));
        EXPECT_EQ(profile.dwChangedLayers, 0u);
        EXPECT_EQ(dev->m_hProgressWnd.load(), nullptr);
        EXPECT_EQ(dev->m_bApplying.load(), 0);
        // The debug log shows what went out.
        EXPECT_TRUE(logs.HasPrefix("Key Layer1 ---------------------"));
        EXPECT_TRUE(logs.HasPrefix("rgbTab: "));
        EXPECT_TRUE(logs.HasPrefix("Cfg(Load): "));
        EXPECT_TRUE(logs.HasPrefix("Cfg(Save): "));
        EXPECT_TRUE(logs.HasPrefix("CDevTarnKB::ApplySetting: hWnd="));
        w.DestroyWindow();
        StopApplyThread();
        rec->pHidDev.reset();
        dev.reset();
        host.Clear();
        ASSERT_TRUE(StartApplyThread(nullptr, &owner));
    }
}

TEST_F(TarnKbApplyTest, PerKeyColourGroupsOfTheDirtyMask) {
    Connect("Alder 104");
    const ST_DEVVAR& v = *rec->pVar;
    profile.kb.nLedIndex = v.DuduvavIndex;
    profile.kb.dwColorSetMask = 0x5;  // groups 0 and 2 (the definition has 3)
    Apply(APPLY_KEY_COLORS | APPLY_LIGHT, false);
    BYTE g[TARN_GROUP_SIZE];
    fill_color_group(g, rec, &profile, 0, v.MatrixLen);
    EXPECT_EQ(emu->ColorGroup(0), std::vector<BYTE>(g, g + TARN_GROUP_SIZE));
    fill_color_group(g, rec, &profile, 2, v.MatrixLen);
    EXPECT_EQ(emu->ColorGroup(2), std::vector<BYTE>(g, g + TARN_GROUP_SIZE));
    EXPECT_EQ(emu->ColorGroup(1), std::vector<BYTE>(378, 0));
    // W is in group 0 with the definition's colour 0,160,255; blue plane first by default.
    const ST_KEYINFO* keys = v.stKeyInfo[0];
    int w = -1;
    key_table_find(keys, 0x57, &w);
    ASSERT_GE(w, 0);
    const int led = keys[w].nLed;
    auto g0 = emu->ColorGroup(0);
    EXPECT_EQ(g0[v.GameRGBIndex[0] * 126 + led], 0);
    EXPECT_EQ(g0[v.GameRGBIndex[1] * 126 + led], 160);
    EXPECT_EQ(g0[v.GameRGBIndex[2] * 126 + led], 255);
    EXPECT_EQ(profile.kb.dwColorSetMask, 0u);
    // The per-key effect: no colour table, byte 9 = 1.
    EXPECT_TRUE(emu->Records().Of(SimRecord::SetFeature).size() > 0);
    for (auto& r : emu->Records().Of(SimRecord::SetFeature)) EXPECT_NE(r.bytes[1], 0x0A);
    EXPECT_EQ(emu->LedBlock()[9], 1);
}

TEST_F(TarnKbApplyTest, AWholeProfileReachesAKeyboardWithTheResetCommand) {
    // The reset command first; then the rest of the request as without the reset bit: keys, the
    // colour table and the configuration block, without the ResetItem and CfgVal bytes (the
    // keyboard holds its defaults already) and without the colour groups of a reset.
    Connect("Rowan 4R");
    const ST_DEVVAR& v = *rec->pVar;
    ASSERT_EQ(v.CmdReset, 1);
    ASSERT_NE(v.CfgVal, 0);
    profile.kb.dwColorSetMask = 0x1;
    ASSERT_NE(profile.kb.nLedIndex, v.DuduvavIndex);
    ST_PROFILE expect = profile;
    std::vector<BYTE> ledBefore = emu->LedBlock();
    ProgressWnd w;
    MakeProgress(w);
    Apply(0x100FF | APPLY_WITH_PROGRESS, true, &w);
    EXPECT_TRUE(boxes->Messages().empty());
    EXPECT_EQ(Commands(), (std::vector<BYTE>{0x11, 0x03, 0x0A, 0x84, 0x04}));
    EXPECT_EQ(emu->ResetCount(), 1);
    EXPECT_EQ(w.percents, (std::vector<int>{20, 40, 100}));
    EXPECT_TRUE(logs.HasPrefix("Reset using cmd"));

    TarnMatrix matrix = {};
    std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX);
    int size = v.nMacroBufferSize, count = 0;
    ASSERT_EQ(FillMatrix(matrix, &size, rec, &expect, block.data(), &count), 1);
    for (int l = 0; l < 4; ++l) {
        std::vector<BYTE> want((size_t)v.MatrixLen * 4);
        std::memcpy(want.data(), matrix[l], want.size());
        EXPECT_EQ(Head(emu->Matrix(l), want.size()), want) << "layer " << l;
    }
    EXPECT_EQ(profile.dwChangedLayers, 0u);
    BYTE table[TARN_COLOR_TABLE_CRC_SIZE];
    size_t tlen = fill_color_table(table, rec, &expect);
    EXPECT_EQ(Head(emu->ColorTable(), tlen), std::vector<BYTE>(table, table + tlen));
    std::vector<BYTE> ledWant = ledBefore;
    FillCfg_SideLED(ledWant.data(), rec, &expect, 0x100FF & ~0x20u, false);
    EXPECT_EQ(emu->LedBlock(), ledWant);
    EXPECT_EQ(emu->LedBlock()[v.CfgVal & 0xFF], ledBefore[v.CfgVal & 0xFF]);
    EXPECT_EQ(emu->LedBlock()[v.ResetItem[0]], ledBefore[v.ResetItem[0]]);
    // The colour groups follow 0x10 alone: not the per-key effect, not written.
    EXPECT_EQ(emu->ColorGroup(0), std::vector<BYTE>(378, 0));
    EXPECT_EQ(profile.kb.dwColorSetMask, 0x1u);
    EXPECT_EQ(dev->m_bReset, 0);
    w.DestroyWindow();
}

TEST_F(TarnKbApplyTest, ResetWithoutTheResetCommand) {
    // Keys, the dirty colour groups, the colour table and the block with the ResetItem and CfgVal
    // bytes; no reset command.
    Connect("Birch 104S");
    const ST_DEVVAR& v = *rec->pVar;
    ASSERT_EQ(v.CmdReset, 0);
    profile.kb.dwColorSetMask = 0x1;
    ST_PROFILE expect = profile;
    std::vector<BYTE> ledBefore = emu->LedBlock();
    Apply(0x100FF, false);
    EXPECT_EQ(emu->ResetCount(), 0);
    EXPECT_EQ(Commands(), (std::vector<BYTE>{0x03, 0x06, 0x0A, 0x84, 0x04}));
    BYTE g[TARN_GROUP_SIZE];
    fill_color_group(g, rec, &expect, 0, v.MatrixLen);
    EXPECT_EQ(emu->ColorGroup(0), std::vector<BYTE>(g, g + TARN_GROUP_SIZE));
    std::vector<BYTE> ledWant = ledBefore;
    FillCfg_SideLED(ledWant.data(), rec, &expect, 0x100FF, true);
    EXPECT_EQ(emu->LedBlock(), ledWant);
    ASSERT_NE(v.CfgVal, 0);
    EXPECT_EQ(emu->LedBlock()[v.CfgVal & 0xFF], (v.CfgVal >> 8) & 0xFF);
    EXPECT_EQ(dev->m_bReset, 0);
}

TEST_F(TarnKbApplyTest, CancelMidwayStopsAfterTheStepInProgress) {
    Connect("Alder 104");
    dev->cancelAfterLayer = 0;
    ProgressWnd w;
    MakeProgress(w);
    Apply(APPLY_WHOLE_PROFILE, true, &w);
    EXPECT_TRUE(boxes->Messages().empty());  // result 1: no failure box
    EXPECT_EQ(Commands(), std::vector<BYTE>{0x03});
    for (auto& r : emu->Records().Of(SimRecord::SetFeature)) EXPECT_EQ(r.bytes[2], 0);  // layer 0 only
    EXPECT_EQ(w.cancelled, std::vector<int>{0});
    EXPECT_EQ(w.percents, (std::vector<int>{20, -45, 100}));
    EXPECT_EQ(dev->IsAborted(), 0);
    EXPECT_EQ(dev->m_hProgressWnd.load(), nullptr);
    // Without a progress window Abort does nothing: the whole apply runs.
    emu->Records().Clear();
    Apply(APPLY_WHOLE_PROFILE, false);
    EXPECT_EQ(Commands(), (std::vector<BYTE>{0x03, 0x06, 0x0A, 0x84, 0x04}));
}

TEST_F(TarnKbApplyTest, GoWithNoDevRunsWithoutTheKeyboard) {
    Connect("Dune 104W");
    hid::HidClose(dev->m_hDev);
    dev->m_hDev = 0;
    gVar.GoWithNoDev = 1;
    Apply(APPLY_WHOLE_PROFILE, false);
    EXPECT_TRUE(boxes->Messages().empty());
    EXPECT_TRUE(emu->Records().Records().empty());
    EXPECT_TRUE(logs.HasPrefix("CDevTarnKB::AccessData Param err"));
    EXPECT_FALSE(logs.HasPrefix("GetLED failed"));  // the block is not read: it starts from zeros
    EXPECT_TRUE(logs.HasPrefix("FillCfg_LowDaly: Cfg[2](Debounce)="));
    EXPECT_EQ(profile.dwChangedLayers, 0u);
    // Without GoWithNoDev the same request is dropped before the device is asked.
    gVar.GoWithNoDev = 0;
    profile.dwChangedLayers = 1;
    int starts = logs.CountPrefix("CDevTarnKB::ApplySetting:");
    owner.done.Reset();
    RequestApplySilent(APPLY_KEYS | APPLY_SET_DONE);
    ASSERT_TRUE(WaitUntil([&] { return owner.done.IsSet(); }, 20000));
    EXPECT_EQ(logs.CountPrefix("CDevTarnKB::ApplySetting:"), starts);
    EXPECT_EQ(profile.dwChangedLayers, 1u);
}

TEST_F(TarnKbApplyTest, MacroKeysRewriteEveryLayerHoldingMacros) {
    Connect("Alder 104");
    ST_MACRO* a = AddMacro("a", 4);
    ST_MACRO* b = AddMacro("b", 2);
    ASSERT_TRUE(a && b);
    const DWORD ida = a->dwID, idb = b->dwID;
    Apply(APPLY_WHOLE_PROFILE, false);  // every layer on the keyboard first
    emu->Records().Clear();
    // Layer 0 gets macro b before a: the positions are renumbered. Layer 2 holds a, layer 1 (the
    // current layer) holds b: both must follow the new numbering.
    profile.key[0][1] = MacroKey(idb);
    profile.key[0][2] = MacroKey(ida);
    profile.key[1][5] = MacroKey(idb);
    profile.key[2][6] = MacroKey(ida);
    profile.nCurLayer = 1;
    profile.dwChangedLayers = 0x1;
    ST_PROFILE expect = profile;
    Apply(APPLY_KEYS, false);
    std::vector<BYTE> layers;
    for (auto& r : emu->Records().Of(SimRecord::SetFeature))
        if (r.bytes[1] == 0x03 && (layers.empty() || layers.back() != r.bytes[2])) layers.push_back(r.bytes[2]);
    EXPECT_EQ(layers, (std::vector<BYTE>{0, 1, 2}));  // layer 3 holds no macro key
    TarnMatrix matrix = {};
    std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX);
    int size = rec->pVar->nMacroBufferSize, count = 0;
    ASSERT_EQ(FillMatrix(matrix, &size, rec, &expect, block.data(), &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(emu->Macro(), Head(block, size));
    const ST_KEYINFO* keys = rec->pVar->stKeyInfo[0];
    EXPECT_EQ(emu->Matrix(0)[4 * keys[1].nMatrix + 3], 0);  // b first
    EXPECT_EQ(emu->Matrix(0)[4 * keys[2].nMatrix + 3], 1);
    EXPECT_EQ(emu->Matrix(1)[4 * keys[5].nMatrix + 3], 0);
    EXPECT_EQ(emu->Matrix(2)[4 * keys[6].nMatrix + 3], 1);
    EXPECT_EQ(profile.dwChangedLayers, 0u);

    // Past the keyboard's macro memory the apply fails and the worker says so.
    rec->pVar->nMacroBufferSize = 8;
    emu->Records().Clear();
    profile.dwChangedLayers = 0x1;
    Apply(APPLY_KEYS, false);
    rec->pVar->nMacroBufferSize = 4096;
    EXPECT_TRUE(logs.HasPrefix("!!!!Macro buffer too small"));
    EXPECT_TRUE(logs.HasPrefix("FillMatrix Err"));
    EXPECT_TRUE(emu->Records().Records().empty());
    ASSERT_EQ(boxes->Messages().size(), 1u);
    EXPECT_EQ(boxes->Messages()[0].text, APPLY_FAILED_TEXT);
    EXPECT_EQ(profile.dwChangedLayers, 0x1u);
}

TEST_F(TarnKbApplyTest, ALedBlockWithoutItsMarkIsReadFiveTimesThenFails) {
    Connect("Dune 104W");
    std::vector<BYTE> bad(128, 0);
    emu->SetLedBlock(bad);
    Apply(APPLY_LIGHT, false);
    int reads = 0;
    for (auto& r : emu->Records().Of(SimRecord::SetFeature)) reads += r.bytes[1] == 0x84;
    EXPECT_EQ(reads, 5);
    EXPECT_EQ(logs.Count("!!!Get wrong led profile data, retry now."), 4);
    EXPECT_EQ(logs.Count("!!!Failed, Get wrong led profile data."), 1);
    EXPECT_EQ(emu->LedBlock(), bad);
    ASSERT_EQ(boxes->Messages().size(), 1u);
}

TEST_F(TarnKbApplyTest, BoxesDuringTheApplyLeaveTheDeviceFree) {
    Connect("Alder 104");
    // A key without hardware code: the conversion's information box comes up while the UI thread
    // (here another thread) must still be able to talk to the keyboard.
    profile.key[1][4].dwFunID = 7u << 24;
    std::atomic<int> freeDuringBox{-1};
    std::string text;
    base::SetMessageSink([&](const base::MessageRequest& r) {
        if (!text.empty()) return IDOK;  // the worker's failure box follows
        text = r.text;
        std::thread ui([&] {
            bool got = dev->IoMutex().try_lock();
            if (got) dev->IoMutex().unlock();
            freeDuringBox = got ? 1 : 0;
        });
        ui.join();
        return IDOK;
    });
    Apply(APPLY_KEYS, false);
    base::SetMessageSink(nullptr);
    EXPECT_EQ(freeDuringBox.load(), 1);
    EXPECT_EQ(text.rfind("Invaild keycode, Layer=1, Key[4]", 0), 0u) << text;
    EXPECT_TRUE(logs.HasPrefix("FillMatrix Err"));
    EXPECT_TRUE(emu->Records().Records().empty());  // nothing of layer 0 onward is written
}

TEST_F(TarnKbApplyTest, ASkippedLayerIsNeitherConvertedNorWritten) {
    Connect("Dune 104W");
    ST_DEVVAR& v = *rec->pVar;
    const int32_t mask = v.LayerMask;
    v.LayerMask = 0x8;
    profile.key[3][0].dwFunID = 7u << 24;  // no hardware code: harmless in a skipped layer
    Apply(APPLY_KEYS, false);
    v.LayerMask = mask;
    EXPECT_TRUE(boxes->Messages().empty());
    std::vector<BYTE> layers;
    for (auto& r : emu->Records().Of(SimRecord::SetFeature))
        if (r.bytes[1] == 0x03 && (layers.empty() || layers.back() != r.bytes[2])) layers.push_back(r.bytes[2]);
    EXPECT_EQ(layers, (std::vector<BYTE>{0, 1, 2}));
    EXPECT_EQ(emu->Matrix(3), std::vector<BYTE>(144 * 4, 0));
}

// A key the user types on a German or French layout is stored by its US position (as the key
// page's key tab does) and reaches the keyboard as the HID usage of that position: on German, the
// key at the US-Y place types Z and Alder 104 gets usage 0x1C (Y); on French, the key at the US-Q
// place types A and it gets usage 0x14 (Q). Each lands on the key it was given (F1 here).
TEST_F(TarnKbApplyTest, KeysTypedOnOtherLayoutsReachTheKeyboardByTheirUsPosition) {
    struct Case {
        const char* layout;
        BYTE typed, stored, usage;
    } cases[] = {{"us", 'Y', 'Y', 0x1C}, {"de", 'Z', 'Y', 0x1C}, {"fr", 'A', 'Q', 0x14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        sys::ScopedKeyboardLayout scope(nullptr);
        ASSERT_TRUE(sys::SelectXkbLayout(c.layout));
        Connect("Alder 104");
        const int f1 = key_table_index(rec->pVar->stKeyInfo[0], 0x70);  // F1
        ASSERT_GE(f1, 0);
        const BYTE stored = vk_layout_to_us(c.typed);
        EXPECT_EQ(stored, c.stored);
        ST_KEYINFO& k = profile.key[0][f1];
        k = ST_KEYINFO{};
        k.dwFunID = 0x02000000;
        k.dwMacroID = (DWORD)stored << 8;  // byte 5: the key
        profile.dwChangedLayers = 1;
        Apply(0x01, false);
        EXPECT_EQ(emu->Matrix(0)[4 * f1 + 3], c.usage);
        StopApplyThread();
        rec->pHidDev.reset();
        dev.reset();
        host.Clear();
        ASSERT_TRUE(StartApplyThread(nullptr, &owner));
    }
}

TEST_F(TarnKbApplyTest, AKeyApplyCutOffAtAnyReportKeepsItsMarkUntilTheMacroBlockIsWritten) {
    // The keyboard leaves at report n of a key apply with a macro key: the failed run keeps the
    // layer marked, and the next run, on the keyboard plugged in again, writes the macro block.
    Connect("Alder 104");
    ST_MACRO* m = AddMacro("a", 4);
    ASSERT_NE(m, nullptr);
    const auto fresh = [&] {
        make_profile(&profile, "Profile1", rec);
        profile.key[0][1] = MacroKey(m->dwID);
        profile.dwChangedLayers = 0x1;
    };
    fresh();
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 1);
    const std::vector<BYTE> macro = emu->Macro();
    ASSERT_FALSE(macro.empty());
    const size_t reports = emu->Records().Of(SimRecord::SetFeature).size();
    ASSERT_GE(reports, 2u);  // the layer and the macro block
    for (size_t n = 1; n <= reports; ++n) {
        SCOPED_TRACE(testing::Message() << "report " << n << " of " << reports);
        Connect("Alder 104");
        fresh();
        emu->Faults().unplugAtPacket = (int)n;
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 0);
        EXPECT_EQ(profile.dwChangedLayers, 0x1u);
        const ST_PROFILE kept = profile;
        Connect("Alder 104");
        profile = kept;
        ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 1);
        EXPECT_EQ(emu->Macro(), macro);
        EXPECT_EQ(profile.dwChangedLayers, 0u);
    }
}
