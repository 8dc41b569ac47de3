// One decoded copy of a skin file for every window that holds it at the same time: the key pages
// of several keyboards draw the same cell icons, the colour panels the same wheel. An entry lives
// as long as somebody holds its picture; the next request after that decodes the file again.
// The pixels are read-only. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/bitmap.h"

// The decoded first frame of the file at path (as given; resolve case first where needed): the
// picture another holder already has, else a new one. Null when the file cannot be read or
// decoded.
std::shared_ptr<const ui::Bitmap> shared_skin_file(const std::string& path);
