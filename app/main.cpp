// quill: the application object runs the whole program (see shell/quill_app.h).
#include <cstdio>
#include <cstdlib>

#include "device/apply_worker.h"
#include "online/account.h"
#include "online/account_pages.h"
#include "online/logon_dlg.h"
#include "online/share_page.h"
#include "online/update.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/lighting/effect_preview.h"
#include "pages/lighting/light_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "pages/music/audio_client.h"
#include "pages/music/music_frames.h"
#include "pages/music/music_pages.h"
#include "platform/hid/hid.h"
#include "platform/ui/automation.h"
#include "platform/ui/file_dialog.h"
#include "screen/screen_dlg.h"
#include "shell/quill_app.h"
#include "sim/scenario.h"

namespace {

// The pages the shell hosts, from the libraries above it.
void fill_page_factories() {
    gPageFactories.KeyPage = make_key_page;
    gPageFactories.MouseKeyPage = make_mouse_key_page;
    gPageFactories.MacroPage = make_macro_page;
    gPageFactories.MakeSureFolderExist = &CMacroDlg::MakeSureFolderExist;
    gPageFactories.LightPage = make_light_page;
    gPageFactories.SideLightPage = make_side_light_page;
    gPageFactories.MusicPage = make_music_page;
    gPageFactories.HomePage = make_home_page;
    gPageFactories.SharePage = make_share_page;
    gPageFactories.ScreenPage = make_screen_page;
    gPageFactories.KbPicture = make_kb_picture;
    gPageFactories.EffectPreview = make_effect_preview;
    gPageFactories.user_logon = [](const std::string& user, const std::string& digest) {
        return (int)user_logon(user.c_str(), digest.c_str());
    };
    gPageFactories.run_logon_dialog = run_logon_dialog;
    gPageFactories.upload_profile = run_profile_upload;
    gPageFactories.ShareMacro = run_share_info_dialog;
    gPageFactories.MusicCapture = make_music_capture;
    gPageFactories.MusicThread = Music_Theard;
}

}  // namespace

int main(int argc, char** argv) {
    fill_page_factories();
    install_update_services();
    // With QUILL_HID=sim the HID layer's simulated host takes its devices from QUILL_SIM, and the
    // automation channel can plug and unplug simulated devices while the program runs.
    sim::RegisterScenarioLoader();
    if (hid::SimRequested()) ui::AddAutomationCommand("sim", sim::RunSimCommand);
    ui::AddFileDialogAutomationCommand();
    const int code = theApp.Run(argc, argv);
    // The exit left an apply worker inside a device that does not answer: the process ends
    // without waiting for it, and without the destructors of what it may still use.
    if (ApplyWorkerAbandoned()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
