// What the pages show of a key function: the key-function icon table gVar.stFunIcon with its
// lookup (icons from skins/funico, loaded on first use and kept for the whole run), the filler of
// every macro chooser tree, and the copy of a bitmap with one rectangle laid over in a colour.
// UI thread only.
#pragma once

#include <memory>
#include <string>

#include "core/devlist.h"
#include "core/keyinfo.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/treeview.h"

class CTreeCtrlEx;

// Rows of the icon table that build_function_icon_table fills (the rest stay zero).
constexpr int FUN_ICON_FILLED = 152;

// Fills the function and key fields of the table's rows; icons loaded earlier stay.
void build_function_icon_table();
// The icon file name of a row (without folder and ".png"); empty for a row without one.
std::string function_icon_name(int row);
// Loads "<program folder>skins/funico/<name>.png" into the row; false (the row stays without an
// icon) when the name is empty or the picture is missing or has no width.
bool load_function_icon(int row);
// The icon of the first row that names the record's function, loaded when needed; none when no
// row matches or its picture is missing. The table owns it.
const ui::Bitmap* find_function_icon(const ST_KEYINFO& record);

// Inserts one item per node of the list under parent, depth first in list order: a folder item
// (key = the folder's id) with its children under it, or, below a real parent item, a macro item
// (its name, key = the macro id, the icon, not owned). A folder the tree refuses is skipped with
// its contents.
void fill_macro_tree(HTREEITEM parent, const CMyList* nodes, CTreeCtrlEx* tree, ui::Bitmap* icon);

// A 32-bit copy of the bitmap with (left, top)-(right, bottom) filled with the colour, blended by
// its alpha; none without a bitmap. The source stays unchanged.
std::unique_ptr<ui::Bitmap> overlay_bitmap_rect(const ui::Bitmap* bitmap, ui::ARGB color, int left, int top, int right,
                                                int bottom);
// The configured masking colour with its alpha (Cfg.ini gives it as "a,r,g,b"; the reader keeps
// the alpha apart): alpha 0 means no masking.
ui::ARGB masking_color();
