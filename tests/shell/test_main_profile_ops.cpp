// The main window's whole-profile apply marks only what the device's kind keeps there.
#include <cstring>
#include <vector>

#include "core/config.h"
#include "shell/setting_dlg.h"
#include "tests/shell/shell_fixture.h"

namespace {

TEST_F(ShellTest, AWholeProfileApplyMarksAKeyboardsLayersAndLeavesAMousesLightingAlone) {
    gVar.ApplyNow = 0;  // the apply entry itself writes nothing here
    for (int kind : {DEV_TYPE_KEYBOARD, DEV_TYPE_MOUSE}) {
        SCOPED_TRACE(kind);
        ST_DEV record;
        record.szName = "Model";
        record.nDevType = kind;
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
        main.ApplyWholeProfile();
        main.m_pSettingDlg = nullptr;
        if (kind == DEV_TYPE_KEYBOARD) {
            EXPECT_EQ(pro->dwChangedLayers, 15u);
            EXPECT_EQ(pro->kb.dwColorSetMask, 255u);
        } else {
            EXPECT_EQ(std::memcmp(pro->raw, before.data(), before.size()), 0);
        }
    }
}

}  // namespace
