// What the device tests share: the sample definitions of the tree, byte patterns, and a window
// that records the device events posted to it.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/keyinfo.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "platform/base/msgbox.h"
#include "platform/ui/window.h"
#include "tests/support/test_support.h"

namespace device_testing {

// A folder of device definitions under the source tree and the scan flag of its kind (1 for
// keyboards, 0 for mice).
struct DefinitionFolder {
    const char* path;
    int keyboards;
};

// Replaces gDevList with the definitions of `folders`, read quietly in that order, and reads the
// keyboard file of every keyboard among them.
inline void LoadSampleDefinitions(std::initializer_list<DefinitionFolder> folders) {
    base::RecordingMessageSink quiet;
    gDevList.Clear();
    for (const DefinitionFolder& f : folders)
        scan_ini_folder(testing_support::SourceDir() + "/" + f.path, &ReadDeviceIni, f.keyboards);
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->nDevType == DEV_TYPE_KEYBOARD) ReadKeyboardIni(kb_ini_path(d), d);
}

// The definition called `name` in gDevList, or nullptr.
inline ST_DEV* FindSample(const std::string& name) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == name) return d;
    return nullptr;
}

// n bytes that differ from their neighbours, starting from `seed`.
inline std::vector<BYTE> Pattern(size_t n, int seed) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (BYTE)(i * 7 + seed);
    return v;
}

// The first n bytes of v (all of them when it is shorter).
inline std::vector<BYTE> Head(const std::vector<BYTE>& v, size_t n) {
    return std::vector<BYTE>(v.begin(), v.begin() + (long)std::min(n, v.size()));
}

// Records the wireless arrivals and the device events posted to it.
class EventWindow : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_NEW_WIRELESS || msg == WM_DEVICE_BEHAVIOR) got.push_back({msg, w, l});
        return CWnd::WindowProc(msg, w, l);
    }
    struct Msg {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Msg> got;
};

// A macro of that many events (A, B, C... pressed and released, 10 ms apart) added to the store's
// root.
inline ST_MACRO* AddMacro(const char* name, int events) {
    std::vector<BYTE> buf(MACRO_HEAD_SIZE + 12 * events, 0);
    ST_MACRO* m = reinterpret_cast<ST_MACRO*>(buf.data());
    new_macro_data(name, m);
    m->nItemNum = (DWORD)events;
    for (int i = 0; i < events; ++i)
        macro_items(m)[i] = ST_MACRO_ITEM{(WORD)(0x41 + i % 26), (WORD)(i & 1 ? 0 : 1), 10, 0};
    return add_macro_data(MACRO_ROOT_ID, m);
}

// A key that plays that macro once.
inline ST_KEYINFO MacroKey(DWORD id) {
    ST_KEYINFO k{};
    k.dwFunID = 5u << 24;
    k.dwMacroID = id;
    k.nRepeat = 1;
    return k;
}

}  // namespace device_testing
