#include "controls/skin_list.h"

#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "controls/skin_cache.h"
#include "core/config.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

CSkinList gSkinList;

namespace {

constexpr size_t kMaxFolderPath = 259;
constexpr size_t kRefusedFolderPath = 257;

char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? (char16_t)(c + 32) : c; }

bool SameName(const char16_t* stored, const std::u16string& wanted) {
    size_t i = 0;
    for (; i <= (size_t)SKIN_NAME_MAX; ++i) {
        char16_t a = stored[i];
        char16_t b = i < wanted.size() ? wanted[i] : u'\0';
        if (FoldCase(a) != FoldCase(b)) return false;
        if (a == u'\0') return true;
    }
    return true;
}

ui::Bitmap* FindEntry(const std::u16string& name) {
    for (ST_SKINENTRY* e : gSkinList.m_list.Items<ST_SKINENTRY>())
        if (SameName(e->name, name)) return e->image;
    return nullptr;
}

// A 32-bit copy one pixel wider and taller, the image at (0, 0).
ui::Bitmap* PrivateCopy(const ui::Bitmap& src) {
    auto* out = new (std::nothrow) ui::Bitmap(src.Width() + 1, src.Height() + 1, 0);
    if (!out) return nullptr;
    ui::ARGB* px = out->MutablePixels();
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x) px[(size_t)y * out->Width() + x] = src.GetPixel(x, y);
    return out;
}

// What a skins folder holds, read once: every file name (lower case) with the paths of the files of
// that name in depth-first order (each folder in sorted order, folders beginning with "." or "$"
// and paths of 257 characters or more left out), and every folder read with its modification time,
// so that a lookup that misses can tell whether the folder changed since.
struct SkinIndex {
    std::vector<std::pair<std::string, int64_t>> folders;
    std::unordered_map<std::string, std::vector<std::string>> files;
    bool recent = false;  // a folder changed too shortly before the read for its time to tell
};

// A folder changed less than this before the read may change again without a new time.
constexpr int64_t kCoarseFileTimeNs = 2'000'000'000;

void ReadFolder(const std::string& dir, SkinIndex& idx) {
    if (base::Utf16Length(dir) >= kRefusedFolderPath) return;
    const int64_t changed = base::ModTimeNs(dir);
    idx.folders.emplace_back(dir, changed);
    if (changed < 0) return;
    for (const base::DirEntry& d : base::ListDir(dir)) {
        if (d.isDir) {
            if (d.name[0] != '.' && d.name[0] != '$') ReadFolder(dir + d.name + "/", idx);
            continue;
        }
        idx.files[base::ToLowerAscii(d.name)].push_back(dir + d.name);
    }
}

SkinIndex ReadIndex(const std::string& dir) {
    SkinIndex idx;
    ReadFolder(dir, idx);
    const int64_t now = base::FileClockNowNs();
    for (const auto& [path, changed] : idx.folders)
        if (changed >= 0 && now - changed < kCoarseFileTimeNs) idx.recent = true;
    return idx;
}

bool Changed(const SkinIndex& idx) {
    if (idx.recent) return true;
    for (const auto& [path, changed] : idx.folders)
        if (base::ModTimeNs(path) != changed) return true;
    return false;
}

// The paths of the files of that name below folder, first found first. The folder is read once;
// a name it does not hold (or, with recheck, one whose files did not decode) reads it again when
// it changed since.
std::vector<std::string> SkinPaths(const std::string& folder, const std::string& name, bool recheck) {
    std::string dir = base::TruncateUtf16Units(folder, kMaxFolderPath);
    if (base::Utf16Length(dir) >= kRefusedFolderPath) return {};
    if (dir.empty() || dir.back() != '/') dir += '/';
    static std::unordered_map<std::string, SkinIndex> indexes;
    auto [it, fresh] = indexes.try_emplace(dir);
    if (fresh) it->second = ReadIndex(dir);
    const std::string key = base::ToLowerAscii(name);
    auto hit = it->second.files.find(key);
    if ((hit == it->second.files.end() || recheck) && !fresh && Changed(it->second)) {
        it->second = ReadIndex(dir);
        hit = it->second.files.find(key);
    }
    return hit == it->second.files.end() ? std::vector<std::string>{} : hit->second;
}

// The first file of that name below folder, searched as search_skin_folder does, that decodes.
bool LoadFirst(const std::string& folder, const std::string& name, ui::Bitmap* out) {
    for (bool recheck : {false, true}) {
        for (const std::string& path : SkinPaths(folder, name, recheck)) {
            ui::Bitmap image = shared_skin_bitmap(path);
            if (image.Width() > 0) {
                *out = std::move(image);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void CSkinList::release_skin_entry(void* entry) {
    auto* e = static_cast<ST_SKINENTRY*>(entry);
    if (e && e->image) {
        delete e->image;
        e->image = nullptr;
    }
}

ST_SKINENTRY* add_skin_entry(const ST_SKINENTRY& entry) {
    auto* e = new (std::nothrow) ST_SKINENTRY(entry);
    if (!e) return nullptr;
    if (!gSkinList.m_list.AddTail(e)) {
        delete e;
        return nullptr;
    }
    return e;
}

void search_skin_folder(const std::string& folder, const std::string& name, bool copy) {
    for (bool recheck : {false, true}) {
        bool added = false;
        for (const std::string& path : SkinPaths(folder, name, recheck)) {
            auto* image = new (std::nothrow) ui::Bitmap(shared_skin_bitmap(path));
            if (!image) continue;
            if (image->Width() <= 0) {
                delete image;
                continue;
            }
            if (copy) {
                ui::Bitmap* c = PrivateCopy(*image);
                delete image;
                if (!c) continue;
                image = c;
            }
            ST_SKINENTRY entry{};
            base::Utf8ToUtf16Field(name, entry.name, SKIN_NAME_MAX + 1);
            entry.image = image;
            if (add_skin_entry(entry))
                added = true;
            else
                delete image;
        }
        if (added) return;
    }
}

ui::Bitmap* find_skin_image(const std::string& name, bool copy) {
    if (name.empty()) return nullptr;
    const std::u16string wide = base::Utf8ToUtf16(name);
    if (wide.size() > (size_t)SKIN_NAME_MAX) return nullptr;
    if (ui::Bitmap* hit = FindEntry(wide)) return hit;
    search_skin_folder(szAppDir + "skins/", name, copy);
    return FindEntry(wide);
}

ui::Bitmap load_skin_image(const std::string& name) {
    ui::Bitmap out;
    if (name.empty() || base::Utf8ToUtf16(name).size() > (size_t)SKIN_NAME_MAX) return out;
    LoadFirst(szAppDir + "skins/", name, &out);
    return out;
}
