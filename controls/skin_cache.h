// One decoded copy of a skin file for every window that uses it: the settings windows of several
// devices draw the same icons, navigation buttons and page backgrounds, and a theme may ship one
// picture under several names (a page's background the same file as the window's). A file is
// decoded once while anybody uses its pixels, be it the picture itself or a copy, cut or view of
// it; files with the same bytes share one decode. When the last user lets go, the next request
// decodes the file again (the entries nobody uses are dropped at each request and by
// release_unused_skins). The pixels are read-only to their users (a change takes a copy first).
// UI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/bitmap.h"

// The decoded first frame of the file at path (as given; resolve case first where needed): the
// picture another holder already has (the same object for files of the same bytes), else a new
// one. Null when the file cannot be read or decoded.
std::shared_ptr<const ui::Bitmap> shared_skin_file(const std::string& path);

// The same decode as a bitmap that shares its pixels (empty when the file cannot be read or
// decoded): for a caller that keeps a cut or a view of it.
ui::Bitmap shared_skin_bitmap(const std::string& path);

// Drops the decodes nobody uses any more, giving their memory back.
void release_unused_skins();

// The number of decoded files the cache holds (the tests' view of it).
int shared_skin_count();

// While one lives, every decode the cache makes or hands out stays decoded, used or not: the
// start-up makes the settings windows of many devices one after the other, each taking the same
// pictures and letting most of them go again. Its end drops what nobody uses.
class CSkinHold {
public:
    CSkinHold();
    ~CSkinHold();
    CSkinHold(const CSkinHold&) = delete;
    CSkinHold& operator=(const CSkinHold&) = delete;
};
