// Small shared helpers: packet pacing delay, colour blends, number-list parsers, INI rectangles
// and points, the data folder, and the system facts the device layer asks for.
#pragma once

#include <string>

#include "platform/base/types.h"

// Waits the given milliseconds on the process clock: sleeps, then spins only the last fraction of
// a millisecond for precise packet pacing. 0 or less returns at once.
void DelayMs(int32_t milliseconds);

COLORREF blend_color(COLORREF start, COLORREF end, int n, int i);
COLORREF gradient_color(int n, const COLORREF* colors, int length, int position);

// Comma-separated unsigned numbers in the base (32-bit, as the platform's strtoul). Without an
// output array every piece is counted.
int parse_int_list(int base, uint32_t* values, const char* text, int capacity);
int parse_byte_list(int base, BYTE* values, const char* text, int capacity);

BOOL read_ini_rect(const std::string& iniPath, RECT* rect, const char* key);
BOOL read_ini_point(const std::string& iniPath, LONG defX, POINT* point, LONG defY, const char* key);

// szDataDir = <XDG data folder>/<appdir>/, created with its parents.
void make_data_dir();

DWORD swap32(DWORD v);

// The newest system code the device layer knows (7); see the callers' "at least" comparisons.
int get_os_version();
// Root counts as the administrator.
BOOL is_user_admin();
// The GUI is never restarted with more rights here: always fails, and the caller shows how to
// install the udev rule instead.
BOOL run_as_admin(const std::string& programPath);
void set_dpi_aware();
