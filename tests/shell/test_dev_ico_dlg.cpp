// The device strip: layout for 0 to 7 devices at level 0 and a scaled level, which icon each cell
// shows, clicks that select and post, the selection across removals, and the devices that wait
// for a cell, and the ground under the strip at a level.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/hid_dev.h"
#include "core/message_ids.h"
#include "shell/dev_ico_dlg.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"
#include "tests/shell/page_fixture.h"

using namespace pagetest;

namespace {

class DevIco : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        Skin("icon18x18/bracket_left.png", 10, 36, kBracketL);
        Skin("icon18x18/bracket_right.png", 10, 36, kBracketR);
        Skin("other/icon_kb_nr.png", 36, 24, kKbNr);
        Skin("other/icon_kb_dn.png", 36, 24, kKbDn);
        Skin("other/icon_ms_nr.png", 36, 24, kMsNr);
        Skin("other/icon_ms_dn.png", 36, 24, kMsDn);
        header_ = ui::Bitmap(1190, 720, ui::ArgbFromColorref(kHeader));
    }
    void TearDown() override {
        strip_.reset();
        for (auto& s : settings_) s.reset();
        PageTest::TearDown();
    }
    void MakeStrip() {
        strip_ = std::make_unique<CDevIcoDlg>();
        ASSERT_TRUE(strip_->Create(parent.m_hWnd, RECT{10, 10, 218, 60}, DEVICO_CTRL_ID, &header_));
    }
    // Record i: a keyboard (a mouse when mouse) with a live settings window unless without.
    ST_DEV* Dev(int i, bool mouse = false, bool withWindow = true) {
        devs_[i].nDevType = mouse ? DEV_TYPE_MOUSE : DEV_TYPE_KEYBOARD;
        devs_[i].szShortName = "Dev " + std::to_string(i);
        if (withWindow) {
            settings_[i] = std::make_unique<CSettingDlg>(parent.m_hWnd);
            settings_[i]->CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{i * 10, 700, i * 10 + 8, 710}, parent.m_hWnd, 0);
            devs_[i].pSettingDlg = settings_[i].get();
        }
        return &devs_[i];
    }
    RECT StripRect() { return get_rect_in_parent(strip_->m_hWnd, nullptr, parent.m_hWnd); }

    ui::Bitmap header_;
    ST_DEV devs_[9];
    std::unique_ptr<CSettingDlg> settings_[9];
    std::unique_ptr<CDevIcoDlg> strip_;
};

TEST_F(DevIco, LayoutFollowsTheDeviceCountAtLevelZeroAndScaled) {
    struct Case {
        int level;
        float factor;
        int devices;
        RECT strip;
        int cellW, height;
    } cases[] = {
        {0, 1.4f, 0, {130, 12, 150, 62}, 90, 50},
        {0, 1.4f, 1, {130, 12, 240, 62}, 90, 50},
        {0, 1.4f, 3, {130, 12, 420, 62}, 90, 50},
        // x, y, the cell width and the height scale (truncated); the brackets keep their width.
        {1, 1.4f, 3, {182, 16, 182 + 3 * 126 + 20, 16 + 70}, 126, 70},
        {3, 1.8f, 1, {234, 21, 234 + 162 + 20, 21 + 90}, 162, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.devices << " devices");
        gVar.nScaleLevel = c.level;
        gScaleFactor = c.factor;
        MakeStrip();
        for (int i = 0; i < c.devices; ++i) EXPECT_TRUE(strip_->AddDevice(Dev(i)));
        strip_->Relayout();
        RECT r = StripRect();
        EXPECT_EQ(r.left, c.strip.left);
        EXPECT_EQ(r.top, c.strip.top);
        EXPECT_EQ(r.right, c.strip.right);
        EXPECT_EQ(r.bottom, c.strip.bottom);
        for (int i = 0; i < DEVICO_MAX; ++i) {
            RECT cell = strip_->m_rcCells[i];
            RECT want = i < c.devices ? RECT{10 + i * c.cellW, 0, 10 + (i + 1) * c.cellW, c.height} : RECT{};
            EXPECT_TRUE(cell.left == want.left && cell.top == want.top && cell.right == want.right &&
                        cell.bottom == want.bottom)
                << "cell " << i;
        }
        strip_.reset();
        for (auto& s : settings_) s.reset();
    }
}

TEST_F(DevIco, KeepsSevenDevicesAndListsEachOnce) {
    MakeStrip();
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(strip_->AddDevice(Dev(i)));
    EXPECT_FALSE(strip_->AddDevice(Dev(7)));
    EXPECT_FALSE(strip_->AddDevice(&devs_[3]));
    EXPECT_FALSE(strip_->AddDevice(nullptr));
    EXPECT_EQ(strip_->GetCount(), 7);
    EXPECT_EQ(strip_->GetDevice(6), &devs_[6]);
    EXPECT_FALSE(strip_->HasCell(&devs_[7]));
    EXPECT_EQ(StripRect().right, 130 + 7 * 90 + 20);
}

TEST_F(DevIco, AFreedCellGoesToTheConnectedDeviceThatWaitedLongest) {
    MakeStrip();
    for (int i = 0; i < 9; ++i) {
        Dev(i);
        devs_[i].pHidDev = std::make_shared<CHidDev>();
        strip_->AddDevice(&devs_[i]);
    }
    strip_->AddDevice(&devs_[7]);  // offered again: still waits once, first
    strip_->SelectDevice(&devs_[4], 0);
    // The first waiting device left meanwhile: the cell goes to the next one, at the end.
    devs_[7].pHidDev.reset();
    strip_->RemoveDevice(&devs_[1]);
    EXPECT_EQ(strip_->GetCount(), 7);
    EXPECT_EQ(strip_->GetDevice(6), &devs_[8]);
    EXPECT_TRUE(strip_->HasCell(&devs_[8]));
    EXPECT_EQ(strip_->GetDevice(strip_->m_nSel), &devs_[4]);
    // It does not come back by itself; a waiting device that leaves waits no more.
    devs_[7].pHidDev = std::make_shared<CHidDev>();
    strip_->RemoveDevice(&devs_[2]);
    EXPECT_EQ(strip_->GetCount(), 6);
    EXPECT_FALSE(strip_->HasCell(&devs_[7]));
    // Offered again it gets the free cell at once.
    EXPECT_TRUE(strip_->AddDevice(&devs_[7]));
    EXPECT_EQ(strip_->GetDevice(6), &devs_[7]);
    EXPECT_EQ(StripRect().right, 130 + 7 * 90 + 20);
    for (ST_DEV& d : devs_) d.pHidDev.reset();
}

TEST_F(DevIco, TheSelectedCellShowsTheDnIconOfItsKind) {
    MakeStrip();
    strip_->AddDevice(Dev(0));
    strip_->AddDevice(Dev(1));
    strip_->AddDevice(Dev(2, true));
    strip_->SelectDevice(&devs_[1], 0);
    EXPECT_TRUE(parent.Of(WM_CUR_DEV_CHANGED).empty());  // selected without posting
    // Icons of 36 x 24, centred in 90-pixel cells after the 10-pixel bracket, 7 rows down.
    const int x = 130, y = 12;
    auto icon = [&](int cell) { return PixelAt(x + 10 + cell * 90 + 27 + 18, y + 7 + 12); };
    EXPECT_EQ(icon(0), kKbNr);
    EXPECT_EQ(icon(1), kKbDn);
    EXPECT_EQ(icon(2), kMsNr);
    EXPECT_EQ(PixelAt(x + 10 + 27 - 1, y + 19), kHeader);  // just left of the first icon
    EXPECT_EQ(PixelAt(x + 5, y + 25), kBracketL);
    EXPECT_EQ(PixelAt(x + 290 - 5, y + 25), kBracketR);
    strip_->SelectDevice(&devs_[2], 0);
    EXPECT_EQ(icon(1), kKbNr);
    EXPECT_EQ(icon(2), kMsDn);
}

TEST_F(DevIco, ScaledIconsAreDrawnAtTheFactorInTheScaledCells) {
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.4f;
    MakeStrip();
    strip_->AddDevice(Dev(0));
    strip_->AddDevice(Dev(1));
    strip_->SelectDevice(&devs_[1], 0);
    // Strip at (182, 16); cell 1 from 10 + 126; the icon 50 x 33, 38 pixels in, 9 rows down.
    const int left = 182 + 10 + 126 + 38, top = 16 + 9;
    EXPECT_EQ(PixelAt(left + 1, top + 1), kKbDn);
    EXPECT_EQ(PixelAt(left + 48, top + 31), kKbDn);
    EXPECT_EQ(PixelAt(left - 2, top + 1), kHeader);
    EXPECT_EQ(PixelAt(left + 52, top + 1), kHeader);
}

// At a level the main window stretches the picture's 70 header rows over its grown width and
// header band; the strip's ground shows the same picture at the same places of the window. The
// picture's colour changes across and down (its rows below the header are another colour), so a
// ground cut from the wrong place shows.
TEST_F(DevIco, AtALevelTheGroundIsTheMainWindowsHeaderUnderTheStrip) {
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.4f;
    parent.MoveWindow(RECT{0, 0, 1666, 1008});
    header_ = ui::Bitmap(1190, 98, 0);  // the header rows the main window holds at the level
    for (int y = 0; y < header_.Height(); ++y)
        for (int x = 0; x < header_.Width(); ++x)
            header_.SetPixel(
                x, y, ui::ArgbFromColorref(y < MAIN_HEADER_H ? RGB(std::min(255, x / 3), 2 * y, 60) : RGB(0, 0, 255)));
    MakeStrip();
    strip_->AddDevice(Dev(0));
    const RECT at = StripRect();
    ASSERT_EQ(at.left, 182);
    ASSERT_EQ(at.top, 16);
    Pump();
    const ui::Bitmap shown = ui::ReadWindowPixels(parent.m_hWnd);
    const int band = (int)(MAIN_HEADER_H * gScaleFactor);
    int off = 0;
    // The rows above the bracket and the icon, across the whole strip.
    for (int y = at.top; y < at.top + 8; ++y)
        for (int x = at.left; x < at.right; ++x) {
            const ui::ARGB want = header_.GetPixel(x * header_.Width() / 1666, y * MAIN_HEADER_H / band);
            const ui::ARGB got = shown.GetPixel(x, y);
            int most = 0;
            for (int shift : {0, 8, 16})
                most = std::max(most, std::abs((int)((want >> shift) & 0xFF) - (int)((got >> shift) & 0xFF)));
            if (most > 3 && off++ < 3) ADD_FAILURE() << "at " << x << "," << y << ": off by " << most;
        }
    EXPECT_EQ(off, 0);
}

TEST_F(DevIco, AClickOnAnotherDeviceSelectsItAndPostsItWithItsPosition) {
    MakeStrip();
    for (int i = 0; i < 3; ++i) strip_->AddDevice(Dev(i));
    strip_->AddDevice(Dev(3, false, false));  // no settings window
    strip_->SelectDevice(&devs_[0], 0);
    const int x = 130, y = 12 + 25;
    // The selected device, the left bracket, the right bracket beyond the last cell: nothing.
    for (int px : {x + 10 + 45, x + 4, x + 10 + 4 * 90 + 5}) {
        Click(px, y);
        EXPECT_TRUE(parent.Of(WM_CUR_DEV_CHANGED).empty()) << px;
        EXPECT_EQ(strip_->m_nSel, 0) << px;
    }
    Click(x + 10 + 2 * 90 + 3, y);
    auto posted = parent.Of(WM_CUR_DEV_CHANGED);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wParam, (WPARAM)&devs_[2]);
    EXPECT_EQ(posted[0].lParam, 2);
    EXPECT_EQ(strip_->m_nSel, 2);
    // A device without a live settings window cannot be selected and is not posted.
    Click(x + 10 + 3 * 90 + 45, y);
    EXPECT_EQ(parent.Of(WM_CUR_DEV_CHANGED).size(), 1u);
    EXPECT_EQ(strip_->m_nSel, -1);
    // Its window gone, a record is no longer selectable either.
    settings_[1]->DestroyWindow();
    strip_->SelectDevice(&devs_[1], 1);
    EXPECT_EQ(strip_->m_nSel, -1);
    Pump();
    EXPECT_EQ(parent.Of(WM_CUR_DEV_CHANGED).size(), 1u);
}

TEST_F(DevIco, TheSelectionFollowsItsRecordAcrossRemovals) {
    MakeStrip();
    for (int i = 0; i < 4; ++i) strip_->AddDevice(Dev(i));
    strip_->SelectDevice(&devs_[2], 0);
    // An earlier record goes: the selected one moves up and stays selected.
    strip_->RemoveDevice(&devs_[0]);
    EXPECT_FALSE(IsWindowVisible(settings_[0]->m_hWnd));
    EXPECT_TRUE(IsWindowVisible(settings_[2]->m_hWnd));
    EXPECT_EQ(strip_->GetCount(), 3);
    EXPECT_EQ(strip_->m_nSel, 1);
    EXPECT_EQ(strip_->GetDevice(strip_->m_nSel), &devs_[2]);
    // A later record goes: nothing moves. The first is selected: it stays so.
    strip_->SelectDevice(&devs_[1], 0);
    strip_->RemoveDevice(&devs_[3]);
    EXPECT_EQ(strip_->m_nSel, 0);
    // The selected record goes: nothing is selected, and the stale cell is no device.
    strip_->RemoveDevice(&devs_[1]);
    EXPECT_EQ(strip_->m_nSel, -1);
    EXPECT_EQ(strip_->GetCount(), 1);
    Click(130 + 10 + 2 * 90 + 45, 12 + 25);
    EXPECT_TRUE(parent.Of(WM_CUR_DEV_CHANGED).empty());
    EXPECT_EQ(strip_->m_nSel, -1);
    // The records stay: the strip owns none.
    EXPECT_EQ(devs_[1].szShortName, "Dev 1");
}

}  // namespace
