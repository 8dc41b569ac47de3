#include "controls/skin_cache.h"

#include <map>

namespace {

std::map<std::string, std::weak_ptr<const ui::Bitmap>>& Entries() {
    static std::map<std::string, std::weak_ptr<const ui::Bitmap>> entries;
    return entries;
}

}  // namespace

std::shared_ptr<const ui::Bitmap> shared_skin_file(const std::string& path) {
    auto& entries = Entries();
    std::erase_if(entries, [](const auto& e) { return e.second.expired(); });
    if (auto it = entries.find(path); it != entries.end())
        if (std::shared_ptr<const ui::Bitmap> b = it->second.lock()) return b;
    ui::Bitmap decoded = ui::LoadBitmapFile(path);
    if (decoded.IsEmpty()) return nullptr;
    auto b = std::make_shared<const ui::Bitmap>(std::move(decoded));
    entries[path] = b;
    return b;
}
