// Icons: an icon loaded from an icon file (ICO) holds every image of the file and the one image
// chosen for the size it was loaded at, scaled to exactly that size. A window shows its icons
// through WM_SETICON (messages.h); the presenter gives the desktop every image of them, so the
// desktop picks the size it draws. The program compiles no icon images in: LoadIcon answers null
// for every resource id, and a window whose icon is null keeps the desktop's default.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/ui_types.h"

constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;

// The error codes of a failed load.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_DATA = 13;  // the file is no icon file we can decode
constexpr DWORD ERROR_INVALID_PARAMETER = 87;

namespace ui {

class Icon {
public:
    // images: the file's images in file order (at least one); chosen: the image of the icon's size.
    Icon(std::vector<Bitmap> images, Bitmap chosen);
    const Bitmap& Image() const { return chosen_; }
    const std::vector<Bitmap>& Images() const { return images_; }
    int Width() const { return chosen_.Width(); }
    int Height() const { return chosen_.Height(); }

private:
    std::vector<Bitmap> images_;
    Bitmap chosen_;
};

// The image of images an icon of cx x cy shows: the smallest that is at least that size on both
// sides, else the largest; scaled to cx x cy when its size differs.
Bitmap ChooseIconImage(const std::vector<Bitmap>& images, int cx, int cy);

}  // namespace ui

// Loads the icon file `file` (type IMAGE_ICON with LR_LOADFROMFILE; other types and resources are
// refused). The icon's size is cx x cy; a 0 takes the system's icon size (SM_CXICON) with
// LR_DEFAULTSIZE, else the first image's size. Null on failure, with *error set when error is
// given: ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA or ERROR_INVALID_PARAMETER. Any thread.
HICON LoadImage(const std::string& file, UINT type, int cx, int cy, UINT flags, DWORD* error = nullptr);
// An icon compiled into the program: there is none, so every id answers null.
HICON LoadIcon(UINT resourceId);
BOOL DestroyIcon(HICON icon);
