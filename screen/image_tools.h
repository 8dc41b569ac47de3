// The screen editor's image tools: frame files and exported pictures as PNG, exported animations as
// one multi-frame GIF with a loop count and a frame delay, and black-and-white conversion for
// monochrome screens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/bitmap.h"

// The index of the encoder whose MIME type is exactly "image/png" and its id in *pClsid; -1 without one.
int get_png_encoder(int* pClsid);
// 1 and the id of the "image/gif" encoder in *pClsid; 0 without one.
int get_gif_encoder(int* pClsid);
// 1 once the bitmap was written to path as PNG; 0 without a bitmap, an encoder or on a failed write.
int save_png(const ui::Bitmap* pBitmap, const std::string& path);

// Every pixel becomes opaque white when its grey value is above the picture's mean grey, opaque black
// otherwise.
void convert_to_mono(ui::Bitmap* pBitmap);

// A property item as the GIF encoder reads it from the first frame.
struct ST_GIFPROP {
    uint32_t nId = 0;    // 0x5100 frame delay, 0x5101 loop count
    uint16_t nType = 0;  // 3 SHORT, 4 LONG
    uint32_t nLength = 0;
    std::vector<uint32_t> values;
};

class GifWriter {
public:
    GifWriter() = default;
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // Sets the path; the writer is open once the path is not empty. Returns the open flag.
    int Open(const std::string& path);
    int AddFrame(const ui::Bitmap* pBitmap);
    int Save();
    // The loop-count and frame-delay properties of the first frame.
    void SetProperties();

    int m_nWidth = 320;
    int m_nHeight = 240;
    int m_nLoopCount = 0;  // 0 repeats for ever
    int m_nDelay = 100;    // hundredths of a second per frame
    int m_bOpen = 0;
    int m_bHasFirst = 0;
    std::string m_strPath;
    std::unique_ptr<ui::Bitmap> m_pFirst;
    std::vector<std::unique_ptr<ui::Bitmap>> m_arrFrames;
    ST_GIFPROP m_propLoop;
    ST_GIFPROP m_propDelay;
};
