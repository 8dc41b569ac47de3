// Notices of the desktop focus (see focus_notice.h).
#include "platform/ui/focus_notice.h"

#include <utility>
#include <vector>

namespace ui {
namespace {

struct Watcher {
    int id;
    std::function<void(HWND)> fn;
};

std::vector<Watcher>& Watchers() {
    static std::vector<Watcher> v;
    return v;
}
int gNextId = 1;

}  // namespace

int AddFocusLostWatcher(std::function<void(HWND top)> fn) {
    const int id = gNextId++;
    Watchers().push_back(Watcher{id, std::move(fn)});
    return id;
}

void RemoveFocusLostWatcher(int id) {
    auto& v = Watchers();
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->id == id) {
            v.erase(it);
            return;
        }
}

void NotifyFocusLost(HWND top) {
    // A watcher may add or remove watchers: walk a copy of the ids and look each one up again.
    std::vector<int> ids;
    for (const Watcher& w : Watchers()) ids.push_back(w.id);
    for (int id : ids) {
        std::function<void(HWND)> fn;
        for (const Watcher& w : Watchers())
            if (w.id == id) fn = w.fn;
        if (fn) fn(top);
    }
}

}  // namespace ui
