// Fuzz target: a file-set journal of arbitrary text, recovered as the program's start recovers the
// data folder (RecoverFileSets to depth 1 with the program's own kinds of set). The first byte
// places it: its low two bits pick "screen_img.journal" in a device folder or in the data folder,
// "mac.journal" in the data folder or "profile.journal" in the device folder; the rest is the
// journal. Around it a scratch folder on tmpfs (/dev/shm when present,
// "quill-fuzz-file-set-<pid>", removed when the process ends) holds the stores, frames and staged
// frames of two folders, symbolic links that lead outside, and a folder outside the data folder.
// Whatever the text, only the frame files (and their staged ".new" files) of the journal's own
// folder may change, and only when the journal is the frame set's; every other file stays as it
// was, the journal itself too when it is no set of ours.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/dev_helpers.h"
#include "platform/base/file_set.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() { return fuzz::ScratchFolder("quill-fuzz-file-set"); }

void Need(bool ok) {
    if (!ok) abort();
}

void Put(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    Need((bool)out);
}

// The scratch folder afresh: "data" with its stores, frames and a device folder "Dev" with its
// own, and "outside" beside it.
void Populate() {
    const fs::path root = Folder(), data = root / "data", dev = data / "Dev", outside = root / "outside";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dev);
    fs::create_directories(outside);
    Put(outside / "victim.txt", "victim");
    Put(outside / "screen_img0.png", "outside frame");
    for (const fs::path& f : {data, dev}) {
        for (const char* n :
             {"screen_img0.png", "screen_img1.png", "screen_img0.png.new", "screen_img2.png.new", "screen_img00.png",
              "screen_img512.png", "screen_img00.png.new", "gif_delay.gcc", "profile.dct", "profile.dct.new", "mac.dct",
              "gSetting.dct", "gSetting.dct.new", "Register.dct", "screen.gif"})
            Put(f / n, f.filename().string() + "/" + n);
        // Links of member names that lead outside: a change may move or remove the link only.
        fs::create_symlink(outside / "victim.txt", f / "screen_img3.png");
        fs::create_symlink(outside / "victim.txt", f / "screen_img4.png.new");
        fs::create_symlink(outside, f / "screen_img5.png");
    }
}

// Every entry below the scratch folder: a file's bytes, a link's target, or "<dir>".
std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    const size_t root = Folder().string().size() + 1;
    for (const auto& e : fs::recursive_directory_iterator(Folder())) {
        const std::string rel = e.path().string().substr(root);
        if (e.is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            out[rel] = "<dir>";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    struct Place {
        const char* folder;  // below the scratch folder
        const char* name;
    } places[] = {{"data/Dev", "screen_img.journal"},
                  {"data", "screen_img.journal"},
                  {"data", "mac.journal"},
                  {"data/Dev", "profile.journal"}};
    const Place& at = places[data[0] & 3];
    Populate();
    const std::string journal = std::string(at.folder) + "/" + at.name;
    Put(Folder() / journal, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::map<std::string, std::string> before = Snapshot();

    base::RecoverFileSets((Folder() / "data").string(), 1, {kScreenFrameSet});

    const std::map<std::string, std::string> after = Snapshot();
    const bool ours = std::string(at.name) == kScreenFrameSet.name + ".journal";
    // What the journal may change: its own folder's frames and staged frames, and itself.
    auto mayChange = [&](const std::string& rel) {
        if (!ours) return false;
        if (rel == journal) return true;
        const fs::path p(rel);
        if (p.parent_path().string() != at.folder) return false;
        std::string n = p.filename().string();
        if (n.size() > 4 && n.ends_with(".new")) n.resize(n.size() - 4);
        return is_screen_image_name(n);
    };
    for (const auto& [rel, content] : before)
        if (!mayChange(rel)) {
            auto it = after.find(rel);
            Need(it != after.end() && it->second == content);
        }
    for (const auto& [rel, content] : after)
        if (!mayChange(rel)) Need(before.count(rel) == 1);
    return 0;
}
