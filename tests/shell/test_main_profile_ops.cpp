// The main window's whole-profile apply marks only what the device's kind keeps there and asks the
// apply worker for the whole profile.
#include <cstring>
#include <optional>
#include <vector>

#include "core/config.h"
#include "core/hid_dev.h"
#include "shell/setting_dlg.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/shell_fixture.h"

namespace {

TEST_F(ShellTest, AWholeProfileApplyMarksAKeyboardsLayersAndLeavesAMousesLightingAlone) {
    // A cabled device without noisy applies: the request goes straight into the worker's slot
    // (no worker runs here, so it stays there), and only while ApplyNow is on.
    gVar.ForceNoisy = 0;
    struct Case {
        int kind, applyNow;
        std::optional<DWORD> request;
    } cases[] = {{DEV_TYPE_KEYBOARD, 1, 0xFF}, {DEV_TYPE_MOUSE, 1, 0xFF}, {DEV_TYPE_KEYBOARD, 0, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind * 10 + c.applyNow);
        gVar.ApplyNow = c.applyNow;
        ApplySlot::ClearSlot();
        ST_DEV record;
        record.szName = "Model";
        record.nDevType = c.kind;
        record.pHidDev = std::make_shared<CHidDev>();
        record.pHidDev->m_bWireless = LINK_WIRED;
        CSettingDlg window;
        window.m_pDev = &record;
        window.LoadProfileList();
        ST_PROFILE* pro = window.GetCurProfile();
        ASSERT_NE(pro, nullptr);
        pro->dwChangedLayers = 0;
        // Lighting bytes that differ from every mark value.
        for (size_t i = 0; i < sizeof pro->raw; ++i) pro->raw[i] = (BYTE)(i * 7 + 3);
        const std::vector<BYTE> before(pro->raw, pro->raw + sizeof pro->raw);
        CQuillDlg main;
        main.m_pSettingDlg = &window;
        g_pMainDlg = &main;
        main.ApplyWholeProfile();
        g_pMainDlg = nullptr;
        main.m_pSettingDlg = nullptr;
        EXPECT_EQ(ApplySlot::Slot(), c.request);
        if (c.kind == DEV_TYPE_KEYBOARD) {
            EXPECT_EQ(pro->dwChangedLayers, 15u);
            EXPECT_EQ(pro->kb.dwColorSetMask, 255u);
        } else {
            EXPECT_EQ(std::memcmp(pro->raw, before.data(), before.size()), 0);
        }
    }
    ApplySlot::ClearSlot();
}

}  // namespace
