#include "controls/skin_cache.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/files.h"

namespace {

struct Entry {
    std::string path;
    std::vector<uint8_t> bytes;              // the file as decoded, to find a copy under another name
    ui::Bitmap picture;                      // the decode, sharing its pixels with every user
    std::weak_ptr<const ui::Bitmap> handle;  // the object shared_skin_file hands out
};

struct Cache {
    std::vector<Entry> entries;
    int holds = 0;
    std::vector<ui::Bitmap> held;  // what the holds keep decoded
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// Whether nobody but the cache uses the entry's decode. Files with the same bytes share one
// decode: their entries are all of its users that the cache itself counts.
bool Unused(const Cache& c, const Entry& e) {
    long own = 0;
    for (const Entry& o : c.entries) own += o.picture.SharesPixelsWith(e.picture) ? 1 : 0;
    return e.picture.PixelUsers() <= own;
}

void Sweep(Cache& c) {
    if (c.holds > 0) return;
    std::vector<bool> unused(c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) unused[i] = Unused(c, c.entries[i]);
    if (std::find(unused.begin(), unused.end(), true) == unused.end()) return;
    std::vector<Entry> kept;
    for (size_t i = 0; i < c.entries.size(); ++i)
        if (!unused[i]) kept.push_back(std::move(c.entries[i]));
    c.entries = std::move(kept);
}

void Hold(Cache& c, const ui::Bitmap& b) {
    if (c.holds <= 0) return;
    if (std::none_of(c.held.begin(), c.held.end(), [&](const ui::Bitmap& h) { return h.SharesPixelsWith(b); }))
        c.held.push_back(b);
}

// The entry of the file at path: the one of that path, else the one of a file with the same
// bytes, else a new decode; null when the file cannot be read or decoded.
Entry* Find(const std::string& path) {
    Cache& c = TheCache();
    // A decode nobody uses any more is not handed out again: the file is read as it is now.
    for (Entry& e : c.entries)
        if (e.path == path && (c.holds > 0 || !Unused(c, e))) return &e;
    Sweep(c);
    std::optional<std::vector<uint8_t>> bytes = base::ReadFileBytes(path, base::kMaxProgramFileBytes);
    if (!bytes) return nullptr;
    ui::Bitmap picture;
    for (const Entry& e : c.entries)
        if (e.bytes == *bytes) {
            picture = e.picture;
            break;
        }
    if (picture.IsEmpty()) {
        std::optional<ui::Image> img = ui::DecodeImage(*bytes);
        if (!img || img->frames.empty() || img->frames[0].bitmap.IsEmpty()) return nullptr;
        picture = std::move(img->frames[0].bitmap);
    }
    c.entries.push_back(Entry{path, std::move(*bytes), std::move(picture), {}});
    return &c.entries.back();
}

}  // namespace

std::shared_ptr<const ui::Bitmap> shared_skin_file(const std::string& path) {
    Entry* e = Find(path);
    if (!e) return nullptr;
    Hold(TheCache(), e->picture);
    if (std::shared_ptr<const ui::Bitmap> b = e->handle.lock()) return b;
    // A file of the same bytes under another name is the same picture, handed out as one object.
    for (const Entry& o : TheCache().entries)
        if (o.picture.SharesPixelsWith(e->picture))
            if (std::shared_ptr<const ui::Bitmap> b = o.handle.lock()) {
                e->handle = b;
                return b;
            }
    auto b = std::make_shared<const ui::Bitmap>(e->picture);
    e->handle = b;
    return b;
}

ui::Bitmap shared_skin_bitmap(const std::string& path) {
    Entry* e = Find(path);
    if (!e) return ui::Bitmap();
    Hold(TheCache(), e->picture);
    return e->picture;
}

void release_unused_skins() { Sweep(TheCache()); }

int shared_skin_count() { return (int)TheCache().entries.size(); }

CSkinHold::CSkinHold() {
    // What nobody uses from before the hold is not kept through it.
    Sweep(TheCache());
    ++TheCache().holds;
}

CSkinHold::~CSkinHold() {
    Cache& c = TheCache();
    if (--c.holds > 0) return;
    c.holds = 0;
    c.held.clear();
    Sweep(c);
}
