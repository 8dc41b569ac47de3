// Fuzz target: the automation channel's command lines. The whole program runs headless in the
// process, on a UI thread of its own, with the simulated devices of the sample scenario and every
// command the shell and the simulator add; each input is a few lines, each run as a line from a
// client is (the channel's parser, then the command's own), and each answer must be one line,
// "ok ..." or "error: ...". Lines that would end the program or reach outside its scratch folder
// are made harmless first: `quit` is left out, a file that `snapshot` or `filedialog` names is a
// file of the scratch folder, `sim plug` takes the sample scenario, `wait` waits at most 20 ms and
// a command that answers later is given about 200 ms. After each input the boxes and pop-ups it
// opened are closed and the main window is shown again, so that the next input starts alike.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/stores.h"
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
#include "platform/ui/messages.h"
#include "platform/ui/window.h"
#include "screen/screen_dlg.h"
#include "shell/quill_app.h"
#include "sim/scenario.h"
#include "tests/fuzz/automation_filter.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

// The pages the shell hosts, as the program's main fills them.
void FillPageFactories() {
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

std::string gScratch, gScenario;
std::atomic<bool> gEnded{false};

// The line as it may run here; empty to leave it out.
std::string Harmless(const std::string& line) { return fuzz_filter::Harmless(line, gScratch, gScenario); }

// Closes every pop-up and box the input opened and shows the main window again.
void BackToTheMainWindow() {
    for (int round = 0; round < 20; ++round) {
        const LRESULT closed = ui::RunOnUiThread([]() -> LRESULT {
            LRESULT n = 0;
            for (HWND h : GetTopLevelWindows()) {
                if (!IsWindowVisible(h) || GetWindowText(h) == gVar.Title) continue;
                PostMessage(h, WM_CLOSE, 0, 0);
                ++n;
            }
            return n;
        });
        if (closed == 0) break;
        ui::RunAutomationCommand("windows");  // the closes are served meanwhile
    }
    ui::RunOnUiThread([]() -> LRESULT {
        for (HWND h : GetTopLevelWindows())
            if (GetWindowText(h) == gVar.Title) ShowWindow(h, SW_SHOWNORMAL);
        return 0;
    });
}

void StartTheProgram() {
    static const bool started = [] {
        gScratch = fuzz::ScratchFolder("quill-fuzz-automation").string();
        const char* src = std::getenv("QUILL_SOURCE_DIR");
        const std::string source = src ? src : QUILL_FUZZ_SOURCE_DIR;
        gScenario = source + "/sim/scenarios/all-samples.ini";
        setenv("QUILL_UI", "headless", 1);
        setenv("QUILL_HID", "sim", 1);
        setenv("QUILL_SIM", gScenario.c_str(), 1);
        setenv("QUILL_APPDIR", QUILL_FUZZ_PROGRAM_FOLDER, 1);
        setenv("FONTCONFIG_FILE", (source + "/tests/platform/ui/fonts.conf").c_str(), 1);
        // A folder of its own for everything, the single-instance lock too (in a private folder, as
        // the lock wants it: a quill running beside is not this program).
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DESKTOP_DIR"})
            setenv(v, gScratch.c_str(), 1);
        const std::string run = gScratch + "/run";
        std::error_code ec;
        std::filesystem::create_directory(run, ec);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all, ec);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("QUILL_NET_TIMEOUT_MS", "200", 1);
        FillPageFactories();
        install_update_services();
        sim::RegisterScenarioLoader();
        ui::AddAutomationCommand("sim", sim::RunSimCommand);
        ui::AddFileDialogAutomationCommand();
        std::thread([] {
            static char name[] = "quill";
            static char admin[] = "-admin";
            char* argv[] = {name, admin, nullptr};
            theApp.Run(2, argv);
            gEnded = true;
        }).detach();
        // The process ends with the program still running: nothing of it is destroyed under its
        // threads (the statics of its layers would go first). Its scratch folder goes.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(gScratch, ec);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        });
        // Up once the main window shows.
        for (int i = 0; i < 600; ++i) {
            const std::string answer = ui::BeginAutomationCommand("wait " + gVar.Title + " 0").line;
            if (answer == "ok") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Need(ui::RunAutomationCommand("wait " + gVar.Title + " 0") == "ok");
        // The exit button hides the window instead of ending the program.
        ui::RunOnUiThread([]() -> LRESULT {
            gSetting.bCloseToTray = 1;
            return 0;
        });
        return true;
    }();
    (void)started;
}

void Answered(const std::string& answer) {
    Need(answer.find('\n') == std::string::npos);
    Need(answer == "ok" || answer.rfind("ok ", 0) == 0 || answer.rfind("ok; ", 0) == 0 ||
         answer.rfind("error: ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartTheProgram();
    if (gEnded) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    for (int n = 0; n < 16 && pos < input.size(); ++n) {
        size_t end = input.find('\n', pos);
        if (end == std::string::npos) end = input.size();
        std::string line = input.substr(pos, std::min<size_t>(end - pos, 256));
        pos = end + 1;
        if (line.find('\0') != std::string::npos) continue;
        line = Harmless(line);
        if (line.empty()) continue;
        ui::AutomationAnswer a = ui::BeginAutomationCommand(line);
        if (a.later) {
            std::optional<std::string> got;
            for (int i = 0; i < 100 && !got; ++i) {
                got = a.later();
                if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (got) Answered(*got);
        } else {
            Answered(a.line);
        }
        if (gEnded) return 0;
    }
    BackToTheMainWindow();
    return 0;
}
