// The in-memory presenter.
#include <cstdio>

#include "platform/base/clock.h"
#include "platform/base/xdg.h"
#include "platform/ui/icon.h"
#include "platform/ui/presenter.h"

namespace ui {

HeadlessPresenter::HeadlessPresenter() {
    std::string s = base::GetEnv("QUILL_SCREEN");
    int w = 0, h = 0;
    // The size is taken when both numbers parse and lie in 1..16384: "1920x1080" sets it, while
    // "800", "0x600" or an unset variable leaves screen_ at its initial value.
    if (!s.empty() && std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384)
        screen_ = {w, h};
}

void HeadlessPresenter::Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, DWORD timeoutMs,
                             const std::function<bool()>& ready) {
    base::GetClock().WaitFor(cv, lk, timeoutMs, ready);
}

void HeadlessPresenter::SetIcon(HWND h, const Icon* big, const Icon* small) {
    WindowIcons& rec = icons_[h];
    // A null icon stores an empty list but keeps the record, so IconsOf then answers a record
    // without images rather than null.
    rec.big = big ? big->Images() : std::vector<Bitmap>();
    rec.small = small ? small->Images() : std::vector<Bitmap>();
}

const HeadlessPresenter::WindowIcons* HeadlessPresenter::IconsOf(HWND h) const {
    auto it = icons_.find(h);
    return it == icons_.end() ? nullptr : &it->second;
}

}  // namespace ui
