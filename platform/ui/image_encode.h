// Image encoders by MIME type, and the animated GIF encoder (giflib) beside the PNG one in bitmap.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"

namespace ui {

// One installed image encoder: its id (what a caller hands back to encode with) and MIME type.
struct ImageEncoderInfo {
    int id = 0;
    std::string mimeType;
    std::string extensions;  // "*.PNG", as a file filter lists them
};

constexpr int kEncoderPng = 1;
constexpr int kEncoderGif = 2;

// The encoders this layer has, in a fixed order.
const std::vector<ImageEncoderInfo>& ImageEncoders();

// An animated GIF (GIF89a): every frame at the first frame's size (larger frames are cut, smaller ones
// padded with black), a NETSCAPE2.0 loop extension with loopCount (0 repeats for ever), one graphic
// control extension per frame with its delay (hundredths of a second; the last delay is used for frames
// beyond the list) and one image with its own colour map: a frame of at most 256 colours keeps them exactly, one of
// more is reduced by the quantiser (alpha is ignored: frames are opaque). Empty when there is no frame or the first is
// empty.
std::vector<uint8_t> EncodeGif(const std::vector<Bitmap>& frames, uint16_t loopCount, const std::vector<int>& delaysCs);
// EncodeGif written to path as an export (base::WriteExportFile: through a temporary file, a FIFO, a
// device or a folder at path refused); false when nothing could be written.
bool SaveGif(const std::vector<Bitmap>& frames, uint16_t loopCount, const std::vector<int>& delaysCs,
             const std::string& path);

}  // namespace ui
