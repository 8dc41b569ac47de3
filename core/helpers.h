// Small helpers shared by the device layer and the windows, by subject:
//   colours       blend_color, gradient_color, scale_color
//   number lists  parse_int_list, parse_byte_list (comma-separated, the platform's strtoul rules)
//   Cfg.ini       read_ini_rect, read_ini_point (section OPT)
//   data folder   make_data_dir (szDataDir)
//   system facts  swap32, get_os_version, is_user_admin, run_as_admin, set_dpi_aware
// The packet pacing delay DelayMs is the clock's (platform/base/clock.h, included here for the
// device families that pace their packets).
#pragma once

#include <string>

#include "platform/base/clock.h"
#include "platform/base/types.h"

// ---------------------------------------------------------------------------------------------
// Colours

COLORREF blend_color(COLORREF start, COLORREF end, int n, int i);
COLORREF gradient_color(int n, const COLORREF* colors, int length, int position);
// Each of the three colour bytes times level / 10 (integer division, kept to its byte): level 10
// leaves the colour as it is.
COLORREF scale_color(COLORREF color, int level);

// ---------------------------------------------------------------------------------------------
// Number lists

// Comma-separated unsigned numbers in the base (32-bit, as the platform's strtoul). Without an
// output array every piece is counted.
int parse_int_list(int base, uint32_t* values, const char* text, int capacity);
int parse_byte_list(int base, BYTE* values, const char* text, int capacity);

// ---------------------------------------------------------------------------------------------
// Cfg.ini rectangles and points

BOOL read_ini_rect(const std::string& iniPath, RECT* rect, const char* key);
BOOL read_ini_point(const std::string& iniPath, LONG defX, POINT* point, LONG defY, const char* key);

// ---------------------------------------------------------------------------------------------
// The data folder

// szDataDir = <XDG data folder>/<appdir>/, created with its parents.
void make_data_dir();

// ---------------------------------------------------------------------------------------------
// System facts the device layer asks for

DWORD swap32(DWORD v);

// The newest system code the device layer knows (7); see the callers' "at least" comparisons.
int get_os_version();
// Root counts as the administrator.
BOOL is_user_admin();
// The GUI is never restarted with more rights here: always fails, and the caller shows how to
// install the udev rule instead.
BOOL run_as_admin(const std::string& programPath);
void set_dpi_aware();
