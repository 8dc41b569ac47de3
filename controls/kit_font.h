// The font the kit's windows draw with when their caller gives none: the second of the program's
// four shared fonts. The shell points gpKitFont2 at its own font variable when it starts (the fonts
// themselves are made later, by the main window); until then the canvas's default font is used.
#pragma once

#include "platform/ui/font.h"

extern HFONT* gpKitFont2;
// The third shared font (the progress windows' text), pointed at by the shell in the same way.
extern HFONT* gpKitFont3;

inline HFONT kit_font2() { return gpKitFont2 ? *gpKitFont2 : nullptr; }
inline HFONT kit_font3() { return gpKitFont3 ? *gpKitFont3 : nullptr; }
