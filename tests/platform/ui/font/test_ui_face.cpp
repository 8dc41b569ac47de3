// The dialog and generic faces resolve to the UI face when it is installed; other faces as before.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/files.h"
#include "platform/ui/font.h"
#include "platform/ui/ui.h"

namespace {

TEST(UiFace, DialogAndGenericFacesResolveToInterWithDejaVuAsTheFallback) {
    if (!base::DirExists("/usr/share/fonts/opentype/inter")) GTEST_SKIP() << "fonts-inter is not installed";
    setenv("FONTCONFIG_FILE", QUILL_FONT_TEST_DIR "/fonts.conf", 1);
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    const std::pair<const char*, const char*> cases[] = {
        {"MS Shell Dlg", "Inter"},
        {"ms shell dlg 2", "Inter"},
        {"sans-serif", "Inter"},
        {"Inter", "Inter"},
        {"DejaVu Sans Mono", "DejaVu Sans Mono"},
        {"No Such Face 123", "DejaVu Sans"},
        {"", "DejaVu Sans"},
    };
    for (const auto& [face, want] : cases) EXPECT_EQ(ui::ResolveFontFace(face), want) << face;
    ui::Font dialog(16, FW_NORMAL, "");  // an empty face is the dialog face
    EXPECT_EQ(dialog.Face(), "Inter");
    ui::Shutdown();
}

}  // namespace
