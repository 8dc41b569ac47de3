// The names the start takes as the program's own when it clears the temporaries a save that was
// cut off left in the data folder and its device folders ("<name>.tmp<pid>" of a process that has
// ended): every name the program saves there, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "core/macro.h"
#include "core/profile.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

namespace {

TEST(DataFileNames, EveryNameTheProgramSavesIsItsOwnAndNoOther) {
    testing_support::TempDir dir;
    const std::string saved = szDataDir;
    szDataDir = dir.path() + "/";
    ST_DEV kb;
    kb.szName = "Fir 104C";
    const std::string stores[] = {
        base::BaseName(macro_store_path()),
        base::BaseName(lang_ini_path()),
        base::BaseName(profile_store_path(&kb)),
        "gSetting.dct",
        "Register.dct",
        "gif_delay.gcc",  // the screen's frame delay, beside its frames
        // The screen's frames and the journal they are replaced under.
        base::BaseName(get_screen_image_path(0, &kb)),
        base::BaseName(get_screen_image_path(7, &kb)),
        base::BaseName(get_screen_image_path(kMaxScreenImageIndex - 1, &kb)),
        kScreenFrameSet.name + ".journal",
    };
    szDataDir = saved;
    for (const std::string& name : stores) EXPECT_TRUE(is_data_file_name(name)) << name;
    // The user's and other programs' files, and names only like the program's.
    for (const char* name : {"", "notes.txt", "Log.txt", "mac.dct.bak", "MAC.DCT", "screen_img.png", "screen_img01.png",
                             "screen_img512.png", "screen_img-1.png", "screen_img1.PNG", "screen_img1.png.old",
                             "other.journal", "screen_img.journal.tmp", "profile.dct.tmp4711"})
        EXPECT_FALSE(is_data_file_name(name)) << name;
}

}  // namespace
