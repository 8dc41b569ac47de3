// A stand-in for the keyboard picture the preview engine draws on: the keys (rectangles and codes)
// of a definition, their colours and brightnesses, and the picture's geometry queries, with no
// window. Shared by the engine's tests and its benchmark.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "shell/page_services.h"

// Keeps the state of a keyboard picture in a plain array, so lighting code can run with no window
// and a test can read back what it drew. The constructor copies a definition's rectangles and
// codes; the engine then reads the geometry and writes colours and brightnesses through the
// interface, and the counting helpers judge the result from the same array. Effect geometry looks
// at the first eftKeys slots, while lookups by code and the counts go over the whole array.
// Members are public so that a test can set up odd cases, such as a single effect key, directly.
// The loader at the end supplies a real definition to build from.
class FakePicture : public IKbPicture {
public:
    // A new key has brightness 200 but colour 0, so it counts as dark until a colour is set.
    struct Key {
        COLORREF clr = 0;
        int bright = 200;
        DWORD code = 0;
        RECT rc{};
    };

    // The keys of a definition's layer 0.
    explicit FakePicture(const ST_DEVVAR& var) {
        // Slots past the definition's keys keep code 0 and an empty rectangle, which is how
        // CountDefinedKeys and GetKeysBounds know to leave them out.
        for (int i = 0; i < std::min(var.nKeyNum, KB_MAX_KEYS); ++i) {
            keys[(size_t)i].rc = var.rcKey[i];
            keys[(size_t)i].code = keyinfo_to_vk(var.stKeyInfo[0][i]);
        }
        // A MaxEftKeyIndex of 0 or less means no limit was given, so every slot takes part in
        // effects.
        eftKeys = var.MaxEftKeyIndex > 0 ? std::min(var.MaxEftKeyIndex, KB_MAX_KEYS) : KB_MAX_KEYS;
        setup.KbDrawType = var.KbDrawType;
        client = RECT{0, 0, 900, 300};
    }
    FakePicture() = default;

    // IKbPicture's window side: not used by the engine.
    CWnd* Wnd() override { return nullptr; }
    void Setup(const ST_KBPICTURE_SETUP& s) override { setup = s; }
    const ST_KBPICTURE_SETUP& Settings() const override { return setup; }
    const BYTE* KeysNotToSet() const override { return nullptr; }
    void SetKeyPolygon(int, const POINT*, int) override {}
    int KeyPolygonCount(int) const override { return 0; }
    int SetBackground(const ui::Bitmap*, const RECT&) override { return 0; }
    void SetImage(const ui::Bitmap*) override {}
    int CropImage(const ui::Bitmap*, const ui::Bitmap*, const RECT&) override { return 0; }
    void OnKeyPress(UINT, UINT) override {}
    // The picking and marking side of a picture, which the engine never uses.
    void SetMode(int32_t) override {}
    void SetMarkStyle(COLORREF, DWORD) override {}
    void SetBandSelect(bool) override {}
    void SetKeyMark(int, DWORD) override {}
    void SetKeyIcon(int, const ui::Bitmap*) override {}
    void SetKeyColors(int, const COLORREF*) override {}
    int SelectedKey() const override { return -1; }
    void SelectKey(int) override {}
    int HoveredKey() const override { return -1; }
    void ClearHover() override {}
    const int16_t* BandResult() const override { return nullptr; }
    void ScaleLayout() override {}
    int KeyFromPoint(int, int) const override { return -1; }
    int GetUnitKeyHeight() const override { return 0; }

    // A null block records the same value as the initial one, so id 0, the dark block, stays
    // distinct from nothing started.
    void StartPreview(const ST_EFFECT* block) override { started = block ? block->id : 0xFFFFFFFF; }
    COLORREF KeyColor(int i) const override { return Ok(i) ? keys[(size_t)i].clr : 0; }
    void SetKeyColor(int i, COLORREF c) override {
        if (Ok(i)) keys[(size_t)i].clr = c;
    }
    int KeyBright(int i) const override { return Ok(i) ? keys[(size_t)i].bright : 0; }
    // The level is stored unclamped; Lit and IsLit treat 0 and negative levels alike as dark.
    void SetKeyBright(int i, int level) override {
        if (Ok(i)) keys[(size_t)i].bright = level;
    }
    DWORD KeyCode(int i) const override { return Ok(i) ? keys[(size_t)i].code : 0; }
    RECT KeyRect(int i) const override { return Ok(i) ? keys[(size_t)i].rc : RECT{}; }
    int EffectKeyCount() const override { return eftKeys; }
    RECT PreviewClientRect() const override { return client; }

    // The lowest index wins when two keys share a code, and slots beyond eftKeys are searched too.
    int FindKeyByCode(DWORD code) const override {
        for (int i = 0; i < KB_MAX_KEYS; ++i)
            if (keys[(size_t)i].code == code) return i;
        return -1;
    }
    int KeyFromPointForEffect(int x, int y) const override {
        for (int i = 0; i < eftKeys; ++i) {
            RECT r = keys[(size_t)i].rc;
            // Space is hit only over a strip as wide as key 0 around its centre. With key 0 40
            // wide and Space from 200 to 440, cx is 320 and the strip runs from 300 to 340.
            if (keys[(size_t)i].code == 32) {
                const LONG w = keys[0].rc.right - keys[0].rc.left;
                const LONG cx = r.left + (r.right - r.left) / 2;
                r.left = cx - w / 2;
                r.right = r.left + w;
            }
            // Right and bottom edges are excluded, so a point on the border of two touching keys
            // belongs to one of them.
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return i;
        }
        return -1;
    }
    KB_RECTF GetKeysBounds() const override {
        // The start values lie outside any expected key, so the first real rectangle replaces
        // them. If no key has a width they remain, giving left 65536 and width -65536.
        LONG l = 65536, t = 65536, r = 0, b = 0;
        for (int i = 0; i < eftKeys; ++i) {
            const RECT& k = keys[(size_t)i].rc;
            if (k.right - k.left <= 0) continue;
            l = std::min(l, k.left);
            t = std::min(t, k.top);
            r = std::max(r, k.right);
            b = std::max(b, k.bottom);
        }
        return KB_RECTF{(float)l, (float)t, (float)(r - l), (float)(b - t)};
    }
    // Writes the codes of the keys in the given key's row, left to right, and returns their
    // number. The buffer must hold 40 bytes; an unknown key or one without width returns 0 and
    // leaves it untouched.
    int GetKeyOnSameLine(DWORD code, BYTE* out) const override {
        const int k = FindKeyByCode(code);
        if (k < 0 || keys[(size_t)k].rc.right - keys[(size_t)k].rc.left <= 0) return 0;
        const RECT& kr = keys[(size_t)k].rc;
        // A key belongs to the row if it spans this middle line. For a key from 20 to 60 the line
        // is 40, so a taller key reaching over two rows is found in both.
        const LONG mid = kr.top + (kr.bottom - kr.top) / 2;
        std::array<int, 40> row{};
        int n = 0;
        for (int i = 0; i < eftKeys && n < 40; ++i)
            if (keys[(size_t)i].rc.top <= mid && keys[(size_t)i].rc.bottom >= mid) row[(size_t)n++] = i;
        // Keys were gathered in index order; sorting by left edge gives the order on the keyboard,
        // and keys with equal edges keep their index order.
        std::stable_sort(row.begin(), row.begin() + n,
                         [&](int a, int b) { return keys[(size_t)a].rc.left < keys[(size_t)b].rc.left; });
        for (int i = 0; i < n; ++i) out[i] = (BYTE)keys[(size_t)row[(size_t)i]].code;
        return n;
    }
    int CountDefinedKeys() const override {
        return (int)std::count_if(keys.begin(), keys.end(), [](const Key& k) { return k.code != 0; });
    }

    // Keys lit (a colour and a brightness above 0).
    int Lit() const {
        return (int)std::count_if(keys.begin(), keys.end(), [](const Key& k) { return k.clr != 0 && k.bright > 0; });
    }
    bool IsLit(DWORD code) const {
        const int i = FindKeyByCode(code);
        return i >= 0 && keys[(size_t)i].clr != 0 && keys[(size_t)i].bright > 0;
    }
    // An unknown code yields key 0 instead of failing, so check with FindKeyByCode first where the
    // key may be absent.
    const Key& ByCode(DWORD code) const { return keys[(size_t)std::max(0, FindKeyByCode(code))]; }

    std::array<Key, KB_MAX_KEYS> keys{};
    int eftKeys = KB_MAX_KEYS;
    RECT client{};
    ST_KBPICTURE_SETUP setup;
    DWORD started = 0xFFFFFFFF;  // id of the last block started on the picture

private:
    static bool Ok(int i) { return i >= 0 && i < KB_MAX_KEYS; }
};

// The Alder 104 definition of the source tree's data folder.
inline std::unique_ptr<ST_DEV> LoadAlder104(const std::string& sourceDir) {
    // The record is built by hand, without the device list. It is never null, but whether the
    // definition was read shows only in pVar, which the caller has to check.
    auto rec = std::make_unique<ST_DEV>();
    rec->nDevType = DEV_TYPE_KEYBOARD;
    rec->nFw = FW_TARN_KB;
    rec->szPath = sourceDir + "/data/Dev/kb/Alder104";
    ReadKeyboardIni(kb_ini_path(rec.get()), rec.get());
    return rec;
}
