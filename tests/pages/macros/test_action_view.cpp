// The macro time line and the editor over it: the ruler's pixels, the drag rules, the conversions
// from and to a stored record (overlaps, long pauses, whole actions past 1000 events, huge delays,
// layout codes), and the editor's recording, fields and insertion on a headless macro page with
// MacLayout off.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "pages/macros/mac_edit_dlg.h"
#include "pages/macros/macro_dlg.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "tests/pages/keys/key_page_fixture.h"

namespace {

using namespace keytest;

struct Record {
    ST_MACRO* p = nullptr;
    Record(std::initializer_list<ST_MACRO_ITEM> events) {
        p = static_cast<ST_MACRO*>(std::calloc(1, MACRO_HEAD_SIZE + 12 * events.size()));
        new_macro_data("rec", p);
        p->nItemNum = (DWORD)events.size();
        std::copy(events.begin(), events.end(), p->item);
    }
    ~Record() { std::free(p); }
};

// Answers the next key-capture box with a key combination.
struct ComboProbe : CWnd {
    DWORD combo = 0;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_USER + 1) {
            if (HWND h = FindWindow(nullptr, kMsgTopWindowTitle))
                if (auto* box = dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h))) {
                    box->m_dwKeyCombo = combo;
                    box->EndDialog(IDOK);
                }
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

ST_ACTION Act(int code, uint32_t press, uint32_t release, int32_t param = 0) {
    return ST_ACTION{code, press, release, 0, param};
}

class ActionViewTest : public KeyPageTest {
protected:
    void SetUp() override {
        KeyPageTest::SetUp();
        action_list().RemoveAll();
        ASSERT_TRUE(view_.CreateView(&host_, RECT{0, 0, 600, 300}, 1540));
        base::SetMessageSink([this](const base::MessageRequest& r) {
            infos_.push_back(r.text);
            return IDOK;
        });
    }
    void TearDown() override {
        base::SetMessageSink(nullptr);
        view_.DestroyWindow();
        action_list().RemoveAll();
        KeyPageTest::TearDown();
    }
    std::vector<ST_ACTION> Actions() const {
        std::vector<ST_ACTION> v;
        for (ST_ACTION* a : action_list().Items<ST_ACTION>()) v.push_back(*a);
        return v;
    }
    CActionView view_;
    std::vector<std::string> infos_;
};

TEST_F(ActionViewTest, RulerAtScaleThreeTicksEveryFivePixelsAndLabelsTheTenth) {
    view_.SetScale(3);
    ui::MemCanvas mem(600, 300);
    view_.DrawContent(&mem, 0, 0);
    const int bottom = view_.m_nRulerH - 1;
    EXPECT_EQ(mem.GetPixel(5, bottom), 0xB4B4B4u);
    EXPECT_EQ(mem.GetPixel(7, bottom), 0x71433Cu);
    EXPECT_EQ(mem.GetPixel(5, view_.m_nRulerH - 7), 0xB4B4B4u) << "short ticks are 7 long";
    EXPECT_EQ(mem.GetPixel(5, view_.m_nRulerH - 9), 0x71433Cu);
    EXPECT_EQ(mem.GetPixel(50, view_.m_nRulerH - 14), 0xB4B4B4u) << "every tenth is 14 long";
    // Its label "100" stands centred over it, ending 2 above the tick.
    int ink = 0;
    for (int x = 25; x < 75; ++x)
        for (int y = 0; y < view_.m_nRulerH - 16; ++y) ink += mem.GetPixel(x, y) != 0x71433Cu;
    EXPECT_GT(ink, 0);
    int inkAtZero = 0;
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < view_.m_nRulerH - 16; ++y) inkAtZero += mem.GetPixel(x, y) != 0x71433Cu;
    EXPECT_EQ(inkAtZero, 0) << "tick 0 has no label";
}

// At level 3 (factor 1.8, the kit's 25-px font) the ruler's pitch, its labels' places and the bars
// grow by the factor: at 2 ms per pixel a tick every 9 pixels, "100" over the tick at 90, no two
// labels touching, and a key held from 100 to 200 ms drawn from 90 to 180.
TEST_F(ActionViewTest, AtALevelTheRulerAndTheBarsGrowWithIt) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    HFONT* const oldFont = gpKitFont2;
    ui::Font font(25, 600, "MS Shell Dlg");
    HFONT f = &font;
    gpKitFont2 = &f;
    gVar.nScaleLevel = 3;
    gScaleFactor = 1.8f;
    // Made at its level-0 size (600 x 300) and grown as the editor grows it: its bars stand along
    // the grown edges, grown too.
    scale_child_rect(view_.m_hWnd, host_.m_hWnd);
    view_.ScaleLayout();
    const RECT barH = get_rect_in_parent(view_.m_barH.m_hWnd, nullptr, view_.m_hWnd),
               barV = get_rect_in_parent(view_.m_barV.m_hWnd, nullptr, view_.m_hWnd);
    EXPECT_TRUE(barH.left == 0 && barH.right == 1080 && barH.bottom == 540 && barH.top <= 540 - 14)
        << barH.left << "," << barH.top << "," << barH.right << "," << barH.bottom;
    EXPECT_TRUE(barV.top == 0 && barV.bottom == 540 && barV.right == 1080 && barV.left <= 1080 - 14)
        << barV.left << "," << barV.top << "," << barV.right << "," << barV.bottom;
    EXPECT_EQ(view_.m_barH.m_nTrackW, 1080);
    EXPECT_EQ(view_.m_barV.m_nTrackH, 540);
    view_.SetScale(3);
    action_list_append(Act('A', 100, 200));
    view_.MoveWindow(0, 0, 2400, 300, FALSE);  // labels up to 2600 ms
    ui::MemCanvas mem(2400, 300);
    ui::StartDrawRecording();
    view_.DrawContent(&mem, 0, 0);
    const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
    const int bottom = view_.m_nRulerH - 1;
    EXPECT_EQ(mem.GetPixel(9, bottom), 0xB4B4B4u);
    EXPECT_EQ(mem.GetPixel(5, bottom), 0x71433Cu);
    EXPECT_EQ(mem.GetPixel(90, view_.m_nRulerH - 25), 0xB4B4B4u) << "the tenth tick, 14 x 1.8 long";
    std::vector<const ui::Drawn*> labels;
    for (const ui::Drawn& d : drawn)
        if (d.text) labels.push_back(&d);
    ASSERT_GE(labels.size(), 20u);
    EXPECT_EQ(labels[0]->str, "100");
    EXPECT_EQ((labels[0]->dst.left + labels[0]->dst.right) / 2, 90);
    for (size_t i = 0; i < labels.size(); ++i) {
        const ui::Drawn& d = *labels[i];
        EXPECT_FALSE(d.cut) << d.str;
        EXPECT_LE(d.width, d.dst.right - d.dst.left) << d.str;
        if (i == 0) continue;
        const ui::Drawn& p = *labels[i - 1];
        const int pc = (p.dst.left + p.dst.right) / 2, c = (d.dst.left + d.dst.right) / 2;
        EXPECT_LT(pc + p.width / 2, c - d.width / 2) << p.str << " and " << d.str << " overlap";
    }
    // The bar of row 0, halfway down it.
    const int y = view_.m_nRulerH + view_.m_nRowH / 2;
    const unsigned bar = 0xFCFE00u;  // as the canvas answers: 0x00BBGGRR
    EXPECT_EQ(mem.GetPixel(94, y), bar);
    EXPECT_EQ(mem.GetPixel(176, y), bar);
    EXPECT_NE(mem.GetPixel(86, y), bar);
    EXPECT_NE(mem.GetPixel(184, y), bar);
    // Its insets from the row's top and bottom (4 and 6 at level 0) grow too.
    const int rowTop = view_.m_nRulerH, rowBottom = rowTop + view_.m_nRowH;
    const int inTop = scaled_by(4, 1.8f), inBottom = scaled_by(6, 1.8f);
    EXPECT_NE(mem.GetPixel(135, rowTop + inTop - 1), bar);
    EXPECT_EQ(mem.GetPixel(135, rowTop + inTop + 1), bar);
    EXPECT_NE(mem.GetPixel(135, rowBottom - inBottom), bar);
    EXPECT_EQ(mem.GetPixel(135, rowBottom - inBottom - 2), bar);
    // Dragged, its edge's guide rises a grown 7 (12) into the ruler.
    view_.m_bDragging = true;
    view_.m_nDragIndex = 0;
    view_.m_nDragEdge = ACTION_EDGE_PRESS;
    view_.DrawContent(&mem, 0, 0);
    view_.m_bDragging = false;
    const int guideX = view_.TimeToX(100), guideTop = view_.m_nRulerH - scaled_by(7, 1.8f);
    EXPECT_EQ(mem.GetPixel(guideX, guideTop), 0xFAFAFAu);
    EXPECT_NE(mem.GetPixel(guideX, guideTop - 2), 0xFAFAFAu);
    // Its edges are grabbed within 5 grown pixels (9) of where they stand.
    EXPECT_EQ(view_.HitEdge(0, 90 + 8), ACTION_EDGE_PRESS);
    EXPECT_EQ(view_.HitEdge(0, 180 - 8), ACTION_EDGE_RELEASE);
    EXPECT_EQ(view_.HitEdge(0, 135), 0);
    gpKitFont2 = oldFont;
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

TEST_F(ActionViewTest, DragsKeepTheStartAtZeroAndTheShortestLength) {
    struct Case {
        const char* name;
        std::vector<ST_ACTION> actions;
        int index, edge, dx;
        bool drags;
        uint32_t press, release;
    } cases[] = {
        {"only action at 0, press", {Act('A', 0, 50), Act('B', 60, 90)}, 0, 1, 10, false, 0, 50},
        {"only action at 0, release", {Act('A', 0, 50), Act('B', 60, 90)}, 0, 2, 5, true, 0, 60},
        {"two at 0, the second press", {Act('A', 0, 50), Act('B', 0, 90)}, 1, 1, 5, true, 10, 90},
        {"none at 0", {Act('A', 10, 50)}, 0, 2, 5, false, 10, 50},
        {"press right stops 3 before", {Act('A', 0, 50), Act('B', 0, 40)}, 1, 1, 100, true, 37, 40},
        {"release left stops 3 after", {Act('A', 0, 50), Act('B', 20, 40)}, 1, 2, -100, true, 20, 23},
    };
    view_.SetScale(3);  // 2 ms per pixel
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        action_list().RemoveAll();
        for (const ST_ACTION& a : c.actions) action_list_append(a);
        view_.BeginDrag(c.index, c.edge, 100);
        EXPECT_EQ(view_.m_bDragging, c.drags);
        view_.DragStep(c.dx);
        const ST_ACTION* a = action_at(c.index);
        EXPECT_EQ(a->dwPress, c.press);
        EXPECT_EQ(a->dwRelease, c.release);
        view_.m_bDragging = false;
    }
}

TEST_F(ActionViewTest, SlowDragsAtTheFinestScaleMoveOneMillisecondPerTwentyPixels) {
    action_list_append(Act('A', 0, 100));
    view_.SetScale(6);
    view_.BeginDrag(0, ACTION_EDGE_RELEASE, 0);
    for (int i = 0; i < 19; ++i) view_.DragStep(1);
    EXPECT_EQ(action_at(0)->dwRelease, 100u);
    view_.DragStep(1);
    EXPECT_EQ(action_at(0)->dwRelease, 101u);
    view_.EndDrag();
}

TEST_F(ActionViewTest, RecordsBecomeActionsAndActionsRecordsAgain) {
    // Press A, press B, release A, release B: two overlapping bars in that order.
    Record overlap{{'A', 1, 20, 0}, {'B', 1, 30, 0}, {'A', 0, 40, 0}, {'B', 0, 0, 0}};
    view_.m_pMacro = overlap.p;
    ASSERT_EQ(view_.InitByMacro(), 1);
    auto acts = Actions();
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(acts[0].nCode, 'A');
    EXPECT_EQ(acts[0].dwPress, 0u);
    EXPECT_EQ(acts[0].dwRelease, 50u);
    EXPECT_EQ(acts[1].dwPress, 20u);
    EXPECT_EQ(acts[1].dwRelease, 90u);
    ST_MACRO* back = view_.BuildMacro();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->nItemNum, 4u);
    EXPECT_EQ(std::memcmp(back->item, overlap.p->item, 4 * sizeof(ST_MACRO_ITEM)), 0);
    std::free(back);

    // One key at [0, 50]; a wheel is one event with flags 1; a 70 s pause keeps everything.
    action_list().RemoveAll();
    action_list_append(Act('K', 0, 50));
    action_list_append(Act(245, 70050, 0, 3));
    action_list_append(Act('L', 70060, 70070));
    back = view_.BuildMacro();
    ASSERT_EQ(back->nItemNum, 5u);
    EXPECT_EQ(back->item[0].wCode, 'K');
    EXPECT_EQ(back->item[0].dwDelay, 50u);
    EXPECT_EQ(back->item[1].dwDelay, 70000u);
    EXPECT_EQ(back->item[2].wCode, 245);
    EXPECT_EQ(back->item[2].wFlags, 1);
    EXPECT_EQ(back->item[2].dwAmount, 3u);
    EXPECT_EQ(back->item[4].dwDelay, 0u);
    std::free(back);
}

TEST_F(ActionViewTest, AtOneMomentAReleaseGoesFirstButAKeysOwnPressPrecedesItsRelease) {
    // A recorded within one millisecond (press == release), then B pressed as A lets go, and C
    // pressed the moment B is released.
    Record head{};
    view_.m_pMacro = head.p;
    action_list_append(Act('A', 0, 0));
    action_list_append(Act('B', 0, 40));
    action_list_append(Act('C', 40, 60));
    ST_MACRO* back = view_.BuildMacro();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->nItemNum, 6u);
    const std::vector<std::pair<int, int>> want{{'B', 1}, {'A', 1}, {'A', 0}, {'B', 0}, {'C', 1}, {'C', 0}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(back->item[i].wCode, want[i].first) << i;
        EXPECT_EQ(back->item[i].wFlags, want[i].second) << i;
    }
    std::free(back);
}

TEST_F(ActionViewTest, PastAThousandEventsWholeActionsAreKept) {
    for (int i = 0; i < 600; ++i) action_list_append(Act('A' + i % 20, 10u * i, 10u * i + 5));
    Record head{};
    view_.m_pMacro = head.p;
    ST_MACRO* back = view_.BuildMacro();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->nItemNum, 1000u);
    int pressed[256] = {};
    for (DWORD i = 0; i < back->nItemNum; ++i) pressed[back->item[i].wCode] += back->item[i].wFlags ? 1 : -1;
    for (int c : pressed) EXPECT_EQ(c, 0) << "every press has its release";
    std::free(back);
}

TEST_F(ActionViewTest, HugeDelaysLoadWithoutOverflow) {
    Record huge{{'A', 1, 0xFFFFFFFFu, 0}, {'A', 0, 0xFFFFFFFFu, 0}, {'B', 1, 0xFFFFFFFFu, 0}, {'B', 0, 0, 0}};
    view_.m_pMacro = huge.p;
    EXPECT_EQ(view_.InitByMacro(), 1);
    auto acts = Actions();
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(acts[0].dwRelease, 0xFFFFFFFFu);
    EXPECT_EQ(acts[1].dwPress, 0xFFFFFFFFu) << "held at the largest time";
    view_.SetScale(6);
    view_.UpdateExtent();
    EXPECT_GT(view_.ContentWidth(), 0);
    ui::MemCanvas mem(600, 300);
    view_.DrawContent(&mem, 0, 0);
}

TEST_F(ActionViewTest, AnUnmatchedReleaseIsToldAndTheCountChecked) {
    Record bad{{'A', 0, 10, 0}, {'B', 1, 10, 0}, {'B', 0, 0, 0}};
    view_.m_pMacro = bad.p;
    EXPECT_EQ(view_.InitByMacro(), 0);
    ASSERT_EQ(infos_.size(), 2u);
    EXPECT_EQ(infos_[0], "InitByMacro Err: Key A(vk=0x41) has no release action");
    EXPECT_EQ(infos_[1], "InitByMacro Err: nActionNum=2, pMacro->nItemNum=3");
    EXPECT_EQ(Actions().size(), 1u);
}

TEST_F(ActionViewTest, ReorderingMovesAnActionBesideItsNearestStart) {
    for (uint32_t t : {0u, 100u, 200u, 300u}) action_list_append(Act('A', t, t + 10));
    action_at(0)->dwPress = 250;
    action_at(0)->dwRelease = 260;
    action_list_reorder(0);
    std::vector<uint32_t> starts;
    for (const ST_ACTION& a : Actions()) starts.push_back(a.dwPress);
    EXPECT_EQ(starts, (std::vector<uint32_t>{100, 200, 250, 300}));
}

// The editor on a macro page with MacLayout off.
class MacroEditorTest : public ActionViewTest {
protected:
    void SetUp() override {
        ActionViewTest::SetUp();
        saved_ = gVar.MacLayout;
        gVar.MacLayout = 0;
        auto page = make_macro_page(&host_, nullptr);
        ASSERT_NE(page, nullptr);
        page_.reset(static_cast<CMacroDlg*>(page.release()));
        ASSERT_NE(page_->m_pEditor, nullptr);
        ed_ = page_->m_pEditor.get();
        page_->ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        page_.reset();
        gVar.MacLayout = saved_;
        ActionViewTest::TearDown();
    }
    ST_MACRO* Open(const char* name, int events) {
        ST_MACRO* m = AddMacro(name, events);
        page_->RefreshLibraryTree(m->dwID);
        page_->OnRecord();
        EXPECT_TRUE(IsWindowVisible(ed_->m_hWnd));
        return m;
    }
    std::unique_ptr<CMacroDlg> page_;
    CMacEditDlg* ed_ = nullptr;
    BYTE saved_ = 0;
};

TEST_F(MacroEditorTest, RecordingTimesKeysAndStopsOnAReleaseWithoutPress) {
    base::ScopedVirtualClock clock;
    Open("timed", 0);
    ed_->SetRecording(true);
    EXPECT_EQ(ed_->OnRecordKey('A', 0), 1);
    clock->AdvanceMs(3000);
    EXPECT_EQ(ed_->OnRecordKey('A', 0x80), 1);
    clock->AdvanceMs(20 * 60 * 1000);
    EXPECT_EQ(ed_->OnRecordKey('B', 0), 1);
    auto acts = Actions();
    ASSERT_EQ(acts.size(), 2u);
    EXPECT_EQ(acts[0].dwRelease - acts[0].dwPress, 3000u);
    EXPECT_EQ(acts[1].dwPress - acts[0].dwRelease, 1048575u);
    // A release of a key that was never pressed while recording.
    EXPECT_EQ(ed_->OnRecordKey('C', 0x80), 0);
    EXPECT_FALSE(ed_->m_bRecording);
    ASSERT_FALSE(infos_.empty());
    EXPECT_EQ(infos_.back(), "Tips: Key C(0x43) has no release action");
}

TEST_F(MacroEditorTest, TheMacroSpaceStopsTheRecording) {
    dev_->pVar->nMacroBufferSize = 500;
    Open("ten chars!", 0);
    ed_->SetRecording(true);
    int presses = 0;
    for (int i = 0; i < 200 && ed_->m_bRecording; ++i) {
        const int code = 'A' + (i / 2) % 20;
        if (ed_->OnRecordKey(code, i % 2 ? 0x80 : 0) && i % 2 == 0) ++presses;
        if (presses == 60 && i % 2 == 0) {
            EXPECT_EQ(ed_->OnRecordKey(code, 0x80), 0) << "the event after the 60th press stops";
            break;
        }
    }
    EXPECT_EQ(action_count(), 60);
    EXPECT_FALSE(ed_->m_bRecording);
    EXPECT_EQ(action_at(59)->dwRelease - action_at(59)->dwPress, 10u);
}

// With room in the device the recording stops where the save's event bound is: 500 keys (1000
// events), and the save keeps every one of them.
TEST_F(MacroEditorTest, TheRecordingStopsWhereTheSaveStillKeepsEveryAction) {
    dev_->pVar->nMacroBufferSize = 4096;
    const DWORD id = Open("x", 0)->dwID;
    ed_->SetRecording(true);
    for (int i = 0; i < 2 * 520 && ed_->m_bRecording; ++i) ed_->OnRecordKey('A' + (i / 2) % 20, i % 2 ? 0x80 : 0);
    EXPECT_FALSE(ed_->m_bRecording);
    EXPECT_EQ(action_count(), ACTION_BUILD_MAX_EVENTS / 2);
    ed_->SaveMacro();
    const ST_MACRO* saved = get_macro_data(id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->nItemNum, (DWORD)ACTION_BUILD_MAX_EVENTS);
}

TEST_F(MacroEditorTest, FieldsInsertionAndSaveFollowTheLayoutAndTheLimits) {
    sys::ScopedKeyboardLayout layout(
        std::make_shared<sys::FixedKeyboardLayout>(0x0407, std::map<uint8_t, std::string>{}));
    base::ScopedVirtualClock clock;
    ST_MACRO* m = Open("edit", 0);
    ed_->SetRecording(true);
    ed_->OnRecordKey('Z', 0);  // the German Z, at the US Y position
    clock->AdvanceMs(30);
    ed_->OnRecordKey('Z', 0x80);
    ed_->SetRecording(false);
    // A wheel after it, then an action after the wheel: 10 ms after the wheel's time.
    action_list_select_only(0);
    ed_->InsertAction(245);
    ASSERT_EQ(action_count(), 2);
    const uint32_t wheelAt = action_at(1)->dwPress;
    action_list_select_only(1);
    ed_->OnSelect();
    ed_->m_editLength.SetNumber(200);
    ed_->OnLengthFieldChanged();
    EXPECT_EQ(action_at(1)->nParam, 127) << "wheel amounts stop at 127";
    ed_->InsertAction(240);
    ASSERT_EQ(action_count(), 3);
    EXPECT_EQ(action_at(2)->dwPress, wheelAt + 10);
    action_list_select_only(2);
    ed_->InsertAction(248);
    action_list_select_only(3);
    ed_->OnSelect();
    ed_->m_editLength.SetNumber(-5);
    ed_->OnLengthFieldChanged();
    EXPECT_EQ(action_at(3)->nParam, -5);
    // A start equal to another action's start is refused and the field reset.
    action_list_select_only(2);
    ed_->OnSelect();
    ed_->m_editStart.SetNumber(0);
    probe_.Run([&] { ed_->ApplyStartField(); });
    EXPECT_EQ(action_at(2)->dwPress, wheelAt + 10);
    const DWORD id = m->dwID;
    ed_->SaveMacro();
    ST_MACRO* saved = get_macro_data(id);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->item[0].wCode, 'Y') << "stored by the US position";
    bool sawMove = false;
    for (DWORD i = 0; i < saved->nItemNum; ++i)
        if (saved->item[i].wCode == 248) {
            sawMove = true;
            EXPECT_EQ(saved->item[i].dwAmount, 0xFFFFFFFBu);
        }
    EXPECT_TRUE(sawMove);
    // Loading it again shows the layout's key.
    ed_->LoadMacro(saved);
    EXPECT_EQ(action_at(0)->nCode, 'Z');
}

TEST_F(MacroEditorTest, BackDropsUnsavedEditsAndInsertingAKeyTakesTheFirstModifier) {
    ST_MACRO* m = Open("keep", 2);
    const std::vector<uint8_t> before((uint8_t*)m, (uint8_t*)m + macro_data_size(m));
    ComboProbe probe;
    ASSERT_TRUE(probe.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    probe.combo = make_key_combo(0x02, 'Q', 0);
    probe.PostMessage(WM_USER + 1);
    ed_->InsertAction(0);
    Pump();
    ASSERT_EQ(action_count(), 2);
    EXPECT_EQ(action_at(1)->nCode, 160) << "only Shift ticked: left Shift";
    ed_->OnBack();
    EXPECT_FALSE(IsWindowVisible(ed_->m_hWnd));
    ST_MACRO* after = get_macro_data(m->dwID);
    ASSERT_EQ(macro_data_size(after), before.size());
    EXPECT_EQ(std::memcmp(after, before.data(), before.size()), 0);
    probe.DestroyWindow();
}

}  // namespace

namespace {

// n keys pressed 50 ms and released 50 ms before the next (A, B, ... in turn).
ST_MACRO* AddPairs(const char* name, int n) {
    auto* m = static_cast<ST_MACRO*>(std::calloc(1, MACRO_HEAD_SIZE + 24 * (size_t)n));
    new_macro_data(name, m);
    m->nItemNum = (DWORD)(2 * n);
    for (int i = 0; i < n; ++i) {
        const WORD code = (WORD)('A' + i % 20);
        m->item[2 * i] = ST_MACRO_ITEM{code, 1, 50, 0};
        m->item[2 * i + 1] = ST_MACRO_ITEM{code, 0, 50, 0};
    }
    ST_MACRO* kept = add_macro_data(MACRO_ROOT_ID, m);
    std::free(m);
    return kept;
}

// A drag of the selected action's end on the time line shows its new duration in the field and
// marks the macro changed; a wheel notch over the time line scrolls the row list with it.
TEST_F(MacroEditorTest, DragsShowTheirTimesAndTheWheelScrollsBothHalves) {
    // The key page's window and the fixture's own time line would lie over the editor.
    dlg_->ShowWindow(SW_HIDE);
    view_.ShowWindow(SW_HIDE);
    page_->MoveWindow(RECT{66, 70, 1190, 720});  // where the main window puts it
    ST_MACRO* m = AddPairs("drag", 30);
    page_->RefreshLibraryTree(m->dwID);
    page_->OnRecord();
    ASSERT_EQ(action_count(), 30);
    action_list_select_only(0);
    ed_->OnSelect();
    EXPECT_EQ(ed_->m_editLength.GetNumber(), 50);
    CActionView& v = ed_->m_view;
    ASSERT_EQ(v.m_nScale, 3);  // 2 ms per pixel
    RECT vw, top;
    GetWindowRect(v.m_hWnd, &vw);
    GetWindowRect(host_.m_hWnd, &top);
    const POINT edge{vw.left - top.left + v.TimeToX(50), vw.top - top.top + v.m_nRulerH + v.m_nRowH / 2};
    ASSERT_EQ(v.HitEdge(0, v.TimeToX(50)), ACTION_EDGE_RELEASE);
    ui::InjectMouseMove(host_.m_hWnd, edge);
    ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, true, edge);
    Pump();
    ASSERT_TRUE(v.m_bDragging);
    for (int step = 1; step <= 4; ++step) {
        ui::InjectMouseMove(host_.m_hWnd, POINT{edge.x + 5 * step, edge.y});
        Pump();
    }
    ui::InjectMouseButton(host_.m_hWnd, ui::MouseButton::Left, false, POINT{edge.x + 20, edge.y});
    Pump();
    EXPECT_EQ(action_at(0)->dwRelease, 90u);
    EXPECT_EQ(ed_->m_editLength.GetNumber(), 90);
    EXPECT_TRUE(ed_->m_bChanged);

    // One notch over either half moves both by the same one step.
    ASSERT_EQ(v.m_nPosV, 0);
    RECT rw;
    GetWindowRect(ed_->m_rows.m_hWnd, &rw);
    const POINT overRows{(rw.left + rw.right) / 2 - top.left, (rw.top + rw.bottom) / 2 - top.top};
    ui::InjectWheel(host_.m_hWnd, POINT{edge.x + 100, edge.y + 100}, -WHEEL_DELTA);
    Pump();
    const int step = v.m_nPosV;
    EXPECT_GT(step, 0);
    EXPECT_EQ(ed_->m_rows.m_nPosV, step);
    ui::InjectWheel(host_.m_hWnd, overRows, -WHEEL_DELTA);
    Pump();
    EXPECT_EQ(v.m_nPosV, 2 * step);
    EXPECT_EQ(ed_->m_rows.m_nPosV, 2 * step);
}

// Recording disables the fields, which then ask for the colours of a static control: they keep
// the editor's field colour instead of turning white.
TEST_F(MacroEditorTest, DisabledFieldsKeepTheFieldColour) {
    // The page where the main window puts it, with nothing of the fixture over it.
    dlg_->ShowWindow(SW_HIDE);
    view_.ShowWindow(SW_HIDE);
    page_->MoveWindow(RECT{66, 70, 1190, 720});
    gVar.clrEdit = RGB(52, 54, 60);
    Open("colours", 0);
    ed_->SetRecording(true);
    Pump();
    for (CMyEdit* e : {&ed_->m_editKey, &ed_->m_editStart, &ed_->m_editLength}) {
        ASSERT_FALSE(IsWindowEnabled(e->m_hWnd));
        ASSERT_TRUE(IsWindowVisible(e->m_hWnd));
        e->Invalidate(TRUE);
        e->UpdateWindow();
        const RECT r = get_rect_in_parent(e->m_hWnd, nullptr, host_.m_hWnd);
        const ui::ARGB p = ui::ReadWindowPixels(host_.m_hWnd).GetPixel((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        EXPECT_EQ(RGB(ui::ArgbR(p), ui::ArgbG(p), ui::ArgbB(p)), gVar.clrEdit);
    }
}

// At a display scale the editor's controls and both halves grow by the factor.
TEST_F(MacroEditorTest, ScalingGrowsTheEditor) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    const RECT rows0 = get_rect_in_parent(ed_->m_rows.m_hWnd, nullptr, ed_->m_hWnd);
    const RECT view0 = get_rect_in_parent(ed_->m_view.m_hWnd, nullptr, ed_->m_hWnd);
    const RECT save0 = get_rect_in_parent(ed_->m_btnSave.m_hWnd, nullptr, ed_->m_hWnd);
    const int rowH0 = ed_->m_view.m_nRowH;
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    ed_->ScaleLayout();
    const RECT rows = get_rect_in_parent(ed_->m_rows.m_hWnd, nullptr, ed_->m_hWnd);
    const RECT view = get_rect_in_parent(ed_->m_view.m_hWnd, nullptr, ed_->m_hWnd);
    const RECT save = get_rect_in_parent(ed_->m_btnSave.m_hWnd, nullptr, ed_->m_hWnd);
    EXPECT_EQ(rows.top, (LONG)(rows0.top * 1.5f));
    EXPECT_EQ(rows.right, (LONG)(rows0.right * 1.5f));
    EXPECT_EQ(view.left, (LONG)(view0.left * 1.5f));
    EXPECT_EQ(save.left, (LONG)(save0.left * 1.5f));
    EXPECT_EQ(ed_->m_view.m_nRowH, (int)(rowH0 * 1.5f));
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

// At a scale level the zoom percentage stands where it does at the editor's own size, times the
// factor, by the grown editor's right edge: the pixels a change of the percentage changes (read at
// two zoom steps) all lie in that place, and it begins at its left edge.
TEST_F(MacroEditorTest, AtAScaleLevelTheZoomPercentageStandsAtItsGrownPlace) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    dlg_->ShowWindow(SW_HIDE);
    view_.ShowWindow(SW_HIDE);
    Open("zoomed", 0);
    const int W = ed_->m_rcClient.right;
    ASSERT_GT(W, 400);
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    const float f = gScaleFactor;
    host_.MoveWindow(RECT{0, 0, 1800, 1100});
    page_->MoveWindow(RECT{0, 0, 1800, 1100});
    ed_->ScaleLayout();
    RECT c;
    ed_->GetClientRect(&c);
    ASSERT_EQ(c.right, (LONG)(W * f));
    const RECT at = get_rect_in_parent(ed_->m_hWnd, nullptr, host_.m_hWnd);
    auto shown = [&](int zoom) {
        ed_->m_nZoom = zoom;  // the percentage alone: the time line keeps its scale
        ed_->Invalidate(FALSE);
        Pump();
        return ui::ReadWindowPixels(host_.m_hWnd);
    };
    const ui::Bitmap fifty = shown(3), fourHundred = shown(6);
    const RECT place{(LONG)((W - 50) * f), (LONG)(37 * f), (LONG)(W * f), (LONG)(53 * f)};
    RECT changed{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    int outside = 0, inside = 0;
    for (int y = 0; y < 120 * f; ++y)
        for (int x = 0; x < c.right; ++x) {
            if ((fifty.GetPixel(at.left + x, at.top + y) & 0xFFFFFF) ==
                (fourHundred.GetPixel(at.left + x, at.top + y) & 0xFFFFFF))
                continue;
            if (!::PtInRect(place, POINT{x, y})) {
                ++outside;
                continue;
            }
            ++inside;
            changed = RECT{std::min<LONG>(changed.left, x), std::min<LONG>(changed.top, y),
                           std::max<LONG>(changed.right, x + 1), std::max<LONG>(changed.bottom, y + 1)};
        }
    EXPECT_EQ(outside, 0);
    ASSERT_GT(inside, 20);
    EXPECT_NEAR(changed.left, place.left, 3) << "left-aligned in its place";
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
}

// The editor's title is the macro's name as the user gave it: an '&' is no mnemonic.
TEST_F(MacroEditorTest, TheTitleDrawsANameWithAnAmpersandWhole) {
    Open("R&D a&&b", 0);
    ui::StartDrawRecording();
    InvalidateRect(ed_->m_hWnd, nullptr, FALSE);
    UpdateWindow(ed_->m_hWnd);
    bool whole = false;
    std::string seen;
    for (const ui::Drawn& d : ui::StopDrawRecording())
        if (d.text) whole = whole || d.str == "R&D a&&b", seen += d.str + "|";
    EXPECT_TRUE(whole) << seen;
}

}  // namespace
