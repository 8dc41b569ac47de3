/*
 * Maps key functions to icons and fills macro trees. build_function_icon_table writes the function
 * ids and virtual keys into gVar.stFunIcon, and has to run before find_function_icon can match
 * anything. A lookup scans those rows, and on a row's first use function_icon_name turns its id
 * into a file name for load_function_icon, which stores the picture in the row. The macro tree
 * filler and the bitmap overlay work independently of that table.
 */
#include "controls/key_functions.h"

#include <algorithm>

#include "controls/tree_ctrl_ex.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"

namespace {

struct CodeName {
    DWORD code;
    const char* name;
};

// Codes have a meaning only within their class, hence one table per class: 90 is media_task among
// the media icons but adv_task among the advanced ones.
constexpr CodeName kMouseIcons[] = {{17, "ms_left"},     {18, "ms_mid"},      {19, "ms_right"},
                                    {20, "ms_forward"},  {21, "ms_backward"}, {22, "ms_dbclick"},
                                    {24, "ms_rdbclick"}, {25, "ms_su"},       {26, "ms_sd"}};
constexpr CodeName kMediaIcons[] = {
    {33, "media_player"},   {34, "media_pause"}, {35, "media_stop"},  {36, "media_prev"},
    {37, "media_next"},     {38, "media_volup"}, {39, "media_voldn"}, {40, "media_mute"},
    {41, "media_briup"},    {42, "media_bridn"}, {48, "media_email"}, {49, "media_cal"},
    {50, "media_explorer"}, {52, "media_home"},  {57, "media_favor"}, {90, "media_task"}};
constexpr CodeName kAdvancedIcons[] = {
    {67, "adv_undo"},    {72, "adv_save"},   {81, "adv_closewindow"}, {82, "adv_lock"}, {84, "adv_run"},
    {85, "adv_desktop"}, {86, "adv_zoomin"}, {87, "adv_zoomout"},     {90, "adv_task"}, {97, "adv_lockwin"},
    {98, "adv_lockall"}, {99, "adv_reset"},  {162, "adv_disable"}};
// Keys whose icon is not named by their key name.
constexpr CodeName kKeyIcons[] = {
    {91, "key_win"},      {92, "key_win"},     {106, "key_mul"},    {107, "key_add"},     {109, "key_sub"},
    {110, "key_decimal"}, {111, "key_div"},    {160, "key_shift"},  {161, "key_shift_r"}, {162, "key_ctrl"},
    {163, "key_ctrl_r"},  {164, "key_alt"},    {165, "key_alt_r"},  {186, "key_oem1"},    {187, "key_plus"},
    {188, "key_comma"},   {189, "key_minus"},  {190, "key_period"}, {191, "key_oem2"},    {192, "key_oem3"},
    {219, "key_oem4"},    {220, "key_oem5"},   {221, "key_oem6"},   {222, "key_oem7"},    {226, "key_k45"},
    {VK_FN, "key_fn"},    {VK_FN2, "key_fn2"},
};

template <size_t N>
const char* NameOf(const CodeName (&table)[N], DWORD code) {
    for (const CodeName& c : table)
        if (c.code == code) return c.name;
    return nullptr;
}

// The rows after the key rows: media, mouse, advanced, macro, key off, combo.
constexpr DWORD kMediaRows[] = {33, 34, 35, 36, 37, 38, 39, 40, 52, 50, 49, 48};
constexpr DWORD kMouseRows[] = {17, 18, 19, 22, 24, 25, 26};
constexpr DWORD kAdvancedRows[] = {81, 82, 84, 86, 87, 85, 90, 67, 72, 162, 97, 98, 99};
// The top byte of a function id is its class and the low 24 bits its code: 0x02000001 is class 2,
// code 1, and 0x080000A2 is class 8, code 0xA2.
constexpr DWORD kFunCombo = 0x02000001;
constexpr DWORD kFunKeyOff = 0x080000A2;

// The key of the highest modifier bit set (bit 7 right Win ... bit 0 left Ctrl).
BYTE HighestModifierKey(BYTE mask) {
    // Indexed by bit number. A mask of 0x03 (left Ctrl and left Shift) has bit 1 as its highest
    // and gives 160, left Shift; an empty mask gives 0.
    static constexpr BYTE kKeys[8] = {162, 160, 164, 91, 163, 161, 165, 92};
    for (int bit = 7; bit >= 0; --bit)
        if (mask & (1u << bit)) return kKeys[bit];
    return 0;
}

}  // namespace

void build_function_icon_table() {
    ST_FUNICON* t = gVar.stFunIcon;
    int row = 0;
    auto set = [&](DWORD fun, DWORD vk) {
        t[row].dwFunID = fun;
        t[row].dwVK = vk;
        ++row;
    };
    // Stops at the first pair whose usage is 0 and at 115 rows at the latest, so that a long pair
    // table cannot run into the Fn rows.
    for (int i = 0; i < HID_VK_PAIRS && row < 115 && g_HidVkTable[i].usage != 0; ++i)
        set(0x02000000, g_HidVkTable[i].vk);
    // A shorter pair table leaves its rows zero; the Fn keys stand at 115 and 116 all the same.
    row = 115;
    set(0x02000000, VK_FN);
    set(0x02000000, VK_FN2);
    // These rows follow the Fn keys: media 117-128, mouse 129-135, advanced 136-148, then macro
    // 149, key off 150 and combo 151. That makes the 152 rows of FUN_ICON_FILLED, which must
    // change with the length of these lists.
    for (DWORD c : kMediaRows) set((FUN_CLASS_SYSTEM << 24) + c, 0);
    for (DWORD c : kMouseRows) set((FUN_CLASS_MOUSE << 24) + c, 0);
    for (DWORD c : kAdvancedRows) set((FUN_CLASS_ADVANCED << 24) + c, 0);
    set(FUN_CLASS_MACRO << 24, 0);
    set(kFunKeyOff, 0);
    set(kFunCombo, 0);
}

std::string function_icon_name(int row) {
    if (row < 0 || row >= FUN_ICON_ROWS) return {};
    const ST_FUNICON& r = gVar.stFunIcon[row];
    const DWORD cls = r.dwFunID >> 24, code = r.dwFunID & 0xFFFFFF;
    const char* name = nullptr;
    switch (cls) {
        case FUN_CLASS_MOUSE:
            name = NameOf(kMouseIcons, code);
            break;
        case FUN_CLASS_SYSTEM:
            name = NameOf(kMediaIcons, code);
            break;
        case FUN_CLASS_MACRO:
            name = "macro";
            break;
        case FUN_CLASS_ADVANCED:
            name = NameOf(kAdvancedIcons, code);
            break;
        case FUN_CLASS_DEVICE:
            name = code == 0xA2 ? "disable" : nullptr;
            break;
        case FUN_CLASS_KEY: {
            // In the key class the code only tells a combination (1) from a single key (0), whose
            // identity is in dwVK; other codes have no icon.
            if (code == 1) return "combo";
            if (code != 0) return {};
            const DWORD vk = r.dwVK;
            // The fixed names are tried first, because for these keys the icon file is not called
            // after the key name.
            if (const char* n = NameOf(kKeyIcons, vk)) return n;
            // Virtual keys 124 to 135 are F13 to F24: 124 - 111 = 13 gives "key_f13".
            if (vk >= 124 && vk <= 135) return base::Format("key_f%u", (unsigned)(vk - 111));
            const std::string key = vk_to_key_name(vk);
            // An unknown key must give an empty name, not a bare "key_", because
            // load_function_icon takes empty as "no icon".
            return key.empty() ? std::string{} : "key_" + key;
        }
        default:
            break;
    }
    return name ? name : std::string{};
}

bool load_function_icon(int row) {
    if (row < 0 || row >= FUN_ICON_ROWS) return false;
    const std::string name = function_icon_name(row);
    if (name.empty()) return false;
    // Names come from the fixed tables and the key names; none leaves the icon folder.
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    ui::Bitmap b = ui::LoadBitmapFile(szAppDir + "skins/funico/" + name + ".png");
    // A width of 0 means that no picture was read. The failure is not recorded, so
    // find_function_icon tries the file again at the next lookup.
    if (b.Width() == 0) return false;
    // Loading a row again replaces its picture, so a plain pointer handed out earlier by
    // find_function_icon may then dangle.
    gVar.stFunIcon[row].pIcon = std::make_shared<ui::Bitmap>(std::move(b));
    return true;
}

const ui::Bitmap* find_function_icon(const ST_KEYINFO& k) {
    const ST_FUNICON* t = gVar.stFunIcon;
    int found = -1;
    if (keyinfo_class(k) == FUN_CLASS_KEY) {
        const BYTE mods = keyinfo_modifiers(k), key = keyinfo_key(k);
        for (int i = 0; i < FUN_ICON_ROWS && found < 0; ++i) {
            // A key without modifiers needs its own key row. Modifiers with a key share the one
            // combo row, whatever the key is. Modifiers alone show the highest one: mask 0x03 with
            // key 0 looks for virtual key 160.
            if (mods == 0) {
                if (t[i].dwFunID == 0x02000000 && t[i].dwVK == key) found = i;
            } else if (key != 0) {
                if (t[i].dwFunID == kFunCombo) found = i;
            } else if (t[i].dwFunID == 0x02000000 && t[i].dwVK == HighestModifierKey(mods)) {
                found = i;
            }
        }
    } else {
        // Other classes compare the whole id, class and code together. Rows with id 0 are unfilled
        // and are passed over, or a record with id 0 would match one of them.
        for (int i = 0; i < FUN_ICON_ROWS && found < 0; ++i)
            if (t[i].dwFunID != 0 && t[i].dwFunID == k.dwFunID) found = i;
    }
    if (found < 0) return nullptr;
    if (!t[found].pIcon) load_function_icon(found);
    return static_cast<const ui::Bitmap*>(t[found].pIcon.get());
}

void fill_macro_tree(HTREEITEM parent, const CMyList* nodes, CTreeCtrlEx* tree, ui::Bitmap* icon) {
    // This also ends the recursion for a folder that has no child list.
    if (!nodes || !tree) return;
    for (CMacroNode* n : nodes->Items<CMacroNode>()) {
        if (n->dwType == MACRO_NODE_FOLDER) {
            HTREEITEM f = tree->InsertFolder(parent, macro_node_name(n), (int32_t)n->dwID, 0);
            if (f) fill_macro_tree(f, n->pChildren, tree, icon);
        } else if (parent && n->pData) {
            // Macros at the top level, where parent is null, are left out, as are nodes without
            // macro data. Each item gets the same icon pointer.
            tree->InsertItemEx(parent, FALSE, icon, FALSE, macro_name(n->pData), (int32_t)n->pData->dwID, 0, 0);
        }
    }
}

ui::ARGB masking_color() { return ui::ArgbFromColorref(gVar.clrMasking, (BYTE)gVar.nMaskingAlpha); }

std::unique_ptr<ui::Bitmap> overlay_bitmap_rect(const ui::Bitmap* bitmap, ui::ARGB color, int left, int top, int right,
                                                int bottom) {
    if (!bitmap) return nullptr;
    // A canvas of at least 1 x 1 lets an empty bitmap through as well; the result is then a single
    // pixel rather than a null pointer.
    ui::MemCanvas mem(std::max(bitmap->Width(), 1), std::max(bitmap->Height(), 1));
    mem.DrawBitmap(*bitmap, 0, 0);
    // An empty or inverted rectangle gives a plain copy.
    if (right > left && bottom > top) mem.FillRectArgb(RECT{left, top, right, bottom}, color);
    return std::make_unique<ui::Bitmap>(mem.ToBitmap());
}
