// The kit's font (see kit_font.h).
#include "controls/kit_font.h"

HFONT* gpKitFont2 = nullptr;
HFONT* gpKitFont3 = nullptr;
