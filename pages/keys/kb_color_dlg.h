// The keyboard picture CKBColorDlg: a child window of a key, lighting, side-light or music page
// that shows the model's key picture over the page's background with one hit area per key. It
// keeps the keys' rectangles, codes, colours, brightness, marks and icons, reports clicks, hovers
// and rubber bands to its parent page (WM_KB_KEY_CLICK, WM_KB_BAND_DONE, WM_KB_KEY_HOVER), answers
// the geometry queries of the lighting preview and the music frames, and runs the lighting preview:
// its engine (gPageFactories.EffectPreview) steps the running effect block on timer
// TIMER_EFFECT_PREVIEW while the picture is in lighting mode and takes the key presses of the
// reactive effects. It never writes a profile. UI thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/path.h"
#include "shell/page_services.h"

// Alpha of the fill of a marked key when marks are filled.
constexpr int KB_MARK_FILL_ALPHA = 120;

class CKBColorDlg : public CDialog, public IKbPicture {
public:
    CKBColorDlg();

    // Creates the picture's window, hidden, as a child of the page. false without a page window.
    bool CreatePicture(CWnd* page);

    CWnd* Wnd() override { return this; }
    void Setup(const ST_KBPICTURE_SETUP& setup) override;
    const ST_KBPICTURE_SETUP& Settings() const override { return m_setup; }
    const BYTE* KeysNotToSet() const override { return m_KeyNotToSet; }
    void SetKeyPolygon(int index, const POINT* points, int count) override;
    int KeyPolygonCount(int index) const override;
    int SetBackground(const ui::Bitmap* pageBkg, const RECT& rc) override;
    void SetImage(const ui::Bitmap* keyImg) override;
    int CropImage(const ui::Bitmap* keyImg, const ui::Bitmap* pageBkg, const RECT& rc) override;
    void OnKeyPress(UINT vk, UINT flag) override;

    void SetMode(int32_t mode) override;
    void SetMarkStyle(COLORREF color, DWORD fill) override;
    void SetBandSelect(bool on) override { m_bBandSelect = on; }
    void SetKeyMark(int index, DWORD mark) override;
    void SetKeyIcon(int index, const ui::Bitmap* icon) override;
    void SetKeyColors(int count, const COLORREF* colors) override;
    void ShowKeyColors(int count, const COLORREF* colors) override;
    int SelectedKey() const override { return m_nSelected; }
    void SelectKey(int index) override;
    int HoveredKey() const override { return m_nHover; }
    void ClearHover() override;
    const int16_t* BandResult() const override { return m_band; }
    void ScaleLayout() override;
    void ReleasePicture() override;
    void ReleaseBackground() override;
    void RestoreBackground(const ui::Bitmap* pageBkg, const ui::Bitmap* keyImg) override;

    int FindKeyByCode(DWORD code) const override;
    int KeyFromPoint(int x, int y) const override;
    int KeyFromPointForEffect(int x, int y) const override;
    int GetUnitKeyHeight() const override;
    KB_RECTF GetKeysBounds() const override;
    int GetKeyOnSameLine(DWORD code, BYTE* out) const override;
    int CountDefinedKeys() const override;

    // Starts a copy of the block on the picture (nothing for none, without an engine or when the
    // effect key count is above 144): the first step at once, then one every interval on timer
    // TIMER_EFFECT_PREVIEW (none for interval 0) while the picture is in view.
    void StartPreview(const ST_EFFECT* block) override;
    // One step of the running block, repainting the picture when the step drew (the timer's work
    // in lighting mode).
    void PreviewStep();
    // The running block's header, none before the first start or without an engine.
    const ST_EFFECT* PreviewBlock() const override { return m_preview ? m_preview->Block() : nullptr; }
    COLORREF KeyColor(int index) const override;
    void SetKeyColor(int index, COLORREF color) override;
    int KeyBright(int index) const override;
    void SetKeyBright(int index, int level) override;
    DWORD KeyCode(int index) const override;
    RECT KeyRect(int index) const override;
    int EffectKeyCount() const override { return m_setup.nEftKeyNum; }
    RECT PreviewClientRect() const override;

    // Whether a key can be clicked and drawn as hovered in key-picking mode: not an Fn key while Fn
    // keys are locked, and not in the locked list.
    bool IsSelectable(int index) const;
    // The index of the non-rectangular key, -1 none.
    int PolygonKey() const { return m_nPolyKey; }
    bool BandActive() const { return m_bBandActive; }
    // What the window shows, at the window's size (transparent where nothing is drawn).
    ui::Bitmap Render() const;
    // Whether the picture holds a composed image or its base layer (none after ReleasePicture until
    // the next paint).
    bool HoldsPicture() const;
    // How many times the layer under the keys was made (it is kept between paints).
    int BaseLayerBuilds() const { return m_base.builds; }
    // How many times a lit key's label was read from that layer (once per key while it stays).
    int LabelInksMade() const { return m_nInksMade; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // A key's label as ink over its face (the colour of the commonest brightness inside it): white and black
    // pictures of the label at at, empty for a key without one; which of them stands out more on
    // the key's colour and brightness last drawn.
    struct LabelInk {
        RECT key{};
        RECT at{};
        ui::ARGB face = 0;
        ui::Bitmap light, dark;
        DWORD clr = 0, bright = 0;
        bool white = true;
    };

private:
    struct BaseLayer;
    void Paint();
    void OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseLeave();
    void RebuildPath();
    void NotifyParent(UINT msg, WPARAM wParam);
    // The preview engine, made from gPageFactories.EffectPreview on first use; none without one.
    IEffectPreview* Engine();
    // Sets or kills TIMER_EFFECT_PREVIEW: it runs only while the running block has a period and
    // the picture can be seen; out of view the block waits where it is and goes on when shown.
    void SyncPreviewTimer();
    // The foreground drawn over the background: the composed image of CropImage or SetImage's.
    const ui::Bitmap* Foreground() const;
    void DrawKeyFill(ui::Canvas& mem, int index, COLORREF color, int alpha) const;
    // Where the fill of the key paints, in client coordinates.
    RECT KeyPaintBox(int index) const;
    void DrawKeyOutline(ui::Canvas& mem, int index, COLORREF color, int width, int grow) const;
    // The layer every paint starts from, at the client's size (none without a key picture).
    const BaseLayer* Base(const RECT& client) const;
    // Everything drawn over the base layer: icons, colours, marks, outlines and the band.
    // The keys over the base layer; with paint, the fills of keys that lie wholly outside it
    // (which the paint's clip would drop anyway) are left out.
    void DrawKeys(ui::Canvas& mem, const BaseLayer& base) const;
    // The label of key index as ink, read from the layer under the keys.
    LabelInk MakeLabelInk(const ui::Bitmap& layer, int index) const;

    ST_KBPICTURE_SETUP m_setup;
    BYTE m_KeyNotToSet[20];
    COLORREF m_clrMark = 0x0000FF;
    DWORD m_bFillMark = 0;
    bool m_bBandSelect = false;
    int m_nSelected = -1;
    int m_nHover = -1;
    // The one key with an outline of its own: its points (for scaling), their count and its path.
    int m_nPolyKey = -1;
    POINT m_ptPoly[8] = {};
    int m_nPolyPoints = 0;
    ui::Path m_path;
    // The rubber band: where it started, where the cursor is, the normalised rectangle.
    bool m_bBandActive = false;
    POINT m_ptBandStart{}, m_ptBandCur{};
    RECT m_rcBand{};
    // The keys the last band took, -1 after the last (one more slot than keys: the end always fits).
    int16_t m_band[KB_MAX_KEYS + 1];
    std::unique_ptr<IEffectPreview> m_preview;  // the lighting preview's engine, none without one
    UINT m_nPreviewInterval = 0;                // the running block's step period in ms, 0 none
    bool m_bPreviewTimer = false;               // TIMER_EFFECT_PREVIEW is set
    std::unique_ptr<ui::Bitmap> m_pBkg;         // the background layer
    RECT m_rcBkg{};                             // where SetBackground took it from the page's
    bool m_bReleased = false;                   // ReleaseBackground let go of the images
    const ui::Bitmap* m_pKeyImg = nullptr;      // drawn over the background layer, not owned
    // What CropImage composes from: the key picture over the part rc of the page's background.
    struct Crop {
        ui::Bitmap keys, page;
        RECT rc{};
        bool set = false;
    };
    Crop m_crop;
    mutable std::unique_ptr<ui::Bitmap> m_pOwnImg;  // the composed image of CropImage, made when needed
    // Bumped whenever the background layer or the composed image is replaced.
    mutable unsigned m_nImageGen = 0;

    // The background and the key picture (or the keys' bounds) at the window's size, made once
    // and used by every paint until one of what it was made from changes: the size, the scale,
    // the draw type, the bounds, the images. The key picture of SetImage is the page's: the layer
    // keeps a copy that shares its pixels, so a picture replaced or changed in place (which gives
    // it pixels of its own) no longer shares them and the layer is made again.
    struct BaseLayer {
        // The layer; the key picture itself when it alone fills the window (no copy).
        ui::Bitmap image;
        // The key picture drawn over the colours (draw type 1) stretched to the window's size;
        // empty when it is drawn as it is.
        ui::Bitmap foreground;
        int w = 0, h = 0;
        bool stretch = false;
        int32_t drawType = 0;
        RECT bounds{};
        unsigned gen = 0;
        const ui::Bitmap* fg = nullptr;
        ui::Bitmap fgSeen;
        int builds = 0;
    };
    mutable BaseLayer m_base;
    // The labels of the coloured keys as ink, each made once from the layer under the keys and
    // kept while the layer is made again from the same: the size, the scale, the draw type, the
    // bounds, the images given (m_nSourceGen) and SetImage's key picture as it was (it may change
    // in place). A picture out of view and shown again keeps them.
    struct InkSource {
        int w = 0, h = 0;
        bool stretch = false;
        int32_t drawType = 0;
        RECT bounds{};
        unsigned gen = 0;
        ui::Bitmap keyImg;
        bool Same(const InkSource& o) const;
    };
    mutable InkSource m_inkFrom;
    mutable std::map<int, LabelInk> m_inks;
    mutable int m_nInksMade = 0;
    // Bumped whenever an image the picture is made from is given or taken back (not when the
    // composed image is made again from the same).
    unsigned m_nSourceGen = 0;
};

// The factory of gPageFactories: a picture as a hidden child of the page (null without a page).
std::unique_ptr<IKbPicture> make_kb_picture(CWnd* page, ST_DEV* record);
