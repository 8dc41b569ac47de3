// The four shared fonts of the program. No font exists until the main window creates them; the
// main window's teardown deletes them.
#pragma once

#include "platform/ui/font.h"

extern HFONT gFont1;
extern HFONT gFont2;
extern HFONT gFont3;
extern HFONT gFont4;

// Creates the four fonts of a scale level (0-3) from Cfg.ini's FontSize bytes and FontName.
void create_shared_fonts(int level);
void delete_shared_fonts();
