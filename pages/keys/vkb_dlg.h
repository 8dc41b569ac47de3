// The virtual keyboard CVkbDlg of the key page's keyboard tab: a built-in layout of keys, modifiers,
// Fn and link keys in four groups, or, for a model whose KB.ini sets VirtualKB, the picture
// vkb.png with the keys of the program folder's vkb.ini in a keyboard picture of its own. Every
// pick becomes the page's choice and is stored at once. UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pages/keys/kb_color_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/font.h"

class CKeyDlg;

// Records of the built-in layout at most.
constexpr int VKB_MAX_KEYS = 130;

// The picture mode's key table from vkb.ini, read once for the whole run.
struct ST_VKB_TABLE {
    bool loaded = false;
    int count = 0;
    ST_KEYINFO keys[KB_MAX_KEYS] = {};
    RECT rects[KB_MAX_KEYS] = {};
};
ST_VKB_TABLE& vkb_file_table();

class CVkbDlg : public CDialog {
public:
    struct Key {
        RECT rc;
        DWORD cls;   // 0 a keyboard key, else the function class
        DWORD code;  // the key's virtual key at its US position, or the function code
    };
    // What the built-in layout leaves out: the definition's VirtualKB, ChannelMask and LayerMask,
    // and whether layer 0 has a key 0xE2, a key 0xC1, a key 0xC4 or 0xC5.
    struct Options {
        int virtualKB = 0;
        int channelMask = 0;
        int layerMask = 0;
        bool hasE2 = false;
        bool hasC1 = false;
        bool hasC4C5 = false;
    };

    CVkbDlg(CKeyDlg* page, const Options& options);
    ~CVkbDlg() override;

    // Makes the window a hidden child of the page at rc with the background (copied).
    bool CreateVkb(CWnd* page, const RECT& rc, const ui::Bitmap* background);
    // Picture mode or the built-in layout.
    void LoadLayout();
    void BuildDefaultLayout();
    void ScaleLayout();
    // The label a key of the built-in layout shows.
    std::string KeyLabel(const Key& key) const;
    // The font a label is drawn in inside a key: the page font, or the largest smaller size of its
    // face that fits a label wider than the key's inside (down to 9 px); null for no label.
    HFONT LabelFont(const std::string& label, int room) const;
    // The width a key's label may take: its inside less a margin on both sides, so that the labels
    // of neighbouring keys stay apart.
    static int LabelRoom(const Key& key);
    // The record under the point, -1 none.
    int KeyAt(POINT pt) const;
    void ClearChoice();
    // Set by the page: false in the tap layer.
    void SetNotTapLayer(bool notTap);
    // The labels' font before any shrinking: the page font.
    static ui::Font* LabelBase();

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    ui::Bitmap Render() const;

    // The current choice (function, modifier mask, key).
    DWORD m_dwFunID = 0x02000000;
    BYTE m_byMask = 0;
    BYTE m_byKey = 0;
    Key m_keys[VKB_MAX_KEYS] = {};
    int m_nKeys = 0;
    int m_nFirstModifier = -1;
    int m_nSelected = -1;
    int m_nHover = -1;
    bool m_bNotTap = true;
    int m_groupW[4] = {};
    RECT m_rcRedraw{};
    std::unique_ptr<CKBColorDlg> m_pPicture;  // picture mode

private:
    void OnClick(POINT pt);
    void OnPictureKey(int index);
    void Pick();
    void Paint();
    // The label font of that cell height in the default font's face, made once.
    ui::Font* SizedFont(int height) const;

    CKeyDlg* m_pPage;
    Options m_opt;
    std::unique_ptr<ui::Bitmap> m_pBkg;
    // The smaller label fonts made so far, by cell height, and the height each label took for its
    // room (0: the default font).
    mutable std::map<int, std::unique_ptr<ui::Font>> m_labelFonts;
    mutable std::map<std::pair<std::string, int>, int> m_labelSizes;
};
