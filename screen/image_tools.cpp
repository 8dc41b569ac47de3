/*
 * Looks up the platform's PNG and GIF encoders by MIME type, writes single bitmaps and multi-frame
 * GIFs, and turns a picture into pure black and white. A GifWriter is used in a fixed order: Open
 * with a path, AddFrame for the pictures, then Save, which builds the loop and delay properties
 * and hands the frames over in one call. Until then the frames are held in memory at the writer's
 * size.
 */
#include "screen/image_tools.h"

#include "platform/ui/image_encode.h"

int get_png_encoder(int* pClsid) {
    const std::vector<ui::ImageEncoderInfo>& list = ui::ImageEncoders();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].mimeType == "image/png") {
            if (pClsid) *pClsid = list[i].id;
            return (int)i;
        }
    }
    return -1;
}

int get_gif_encoder(int* pClsid) {
    for (const ui::ImageEncoderInfo& e : ui::ImageEncoders()) {
        if (e.mimeType == "image/gif") {
            if (pClsid) *pClsid = e.id;
            return 1;
        }
    }
    return 0;
}

int save_png(const ui::Bitmap* pBitmap, const std::string& path) {
    int clsid = 0;
    if (!pBitmap || get_png_encoder(&clsid) < 0) return 0;
    return ui::SavePng(*pBitmap, path) ? 1 : 0;
}

void convert_to_mono(ui::Bitmap* pBitmap) {
    if (!pBitmap || pBitmap->IsEmpty()) return;  // no pixels, no mean
    const int w = pBitmap->Width(), h = pBitmap->Height();
    std::vector<BYTE> grey((size_t)w * h, 0);
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const ui::ARGB* row = pBitmap->Row(y);
        for (int x = 0; x < w; ++x) {
            ui::ARGB c = row[x];
            // The single-precision weights 0.3, 0.59 and 0.11 as doubles: white comes to 254.
            double g = ui::ArgbR(c) * 0.30000001192092896 + ui::ArgbG(c) * 0.5899999737739563 +
                       ui::ArgbB(c) * 0.10999999940395355;
            BYTE v = (BYTE)(int)g;
            grey[(size_t)y * w + x] = v;
            sum += v;
        }
    }
    // The mean is cut to a whole number and a pixel must exceed it to turn white. Greys 0, 0, 0
    // and 254 give 254 / 4 = 63, so only the last is white; an evenly grey picture turns wholly
    // black.
    const uint32_t mean = sum / (uint32_t)((int64_t)w * h);
    ui::ARGB* px = pBitmap->MutablePixels();
    for (size_t i = 0; i < grey.size(); ++i) px[i] = grey[i] > mean ? 0xFFFFFFFFu : 0xFF000000u;
}

int GifWriter::Open(const std::string& path) {
    // An empty path changes nothing: a writer already open stays open with its old path.
    if (path.empty()) return m_bOpen;
    m_strPath = path;
    m_bOpen = 1;
    return m_bOpen;
}

int GifWriter::AddFrame(const ui::Bitmap* pBitmap) {
    if (!m_bOpen || !pBitmap) return 0;
    auto frame = std::make_unique<ui::Bitmap>(m_nWidth, m_nHeight);
    if (!pBitmap->IsEmpty()) *frame = ui::ScaleBitmap(*pBitmap, m_nWidth, m_nHeight, true);
    if (!m_bHasFirst) {
        m_pFirst = std::move(frame);
        m_bHasFirst = 1;
    } else {
        m_arrFrames.push_back(std::move(frame));
    }
    return 1;
}

void GifWriter::SetProperties() {
    // The loop count is kept to 16 bits, so 65537 is stored as 1. The delay needs one 4-byte entry
    // per frame: three frames give a length of 12.
    m_propLoop = ST_GIFPROP{0x5101, 3, 2, {(uint32_t)(m_nLoopCount & 0xFFFF)}};
    const size_t n = m_arrFrames.size() + 1;
    m_propDelay = ST_GIFPROP{0x5100, 4, (uint32_t)(4 * n), std::vector<uint32_t>(n, (uint32_t)m_nDelay)};
}

int GifWriter::Save() {
    if (!m_bOpen || !m_bHasFirst || !m_pFirst) return 0;
    SetProperties();
    int clsid = 0;
    int ok = get_gif_encoder(&clsid);
    if (ok) {
        std::vector<ui::Bitmap> frames;
        frames.reserve(m_arrFrames.size() + 1);
        frames.push_back(*m_pFirst);
        for (const auto& f : m_arrFrames)
            if (f) frames.push_back(*f);
        std::vector<int> delays;
        for (uint32_t d : m_propDelay.values) delays.push_back((int)d);
        // A file that could not be written is no saved animation.
        ok = ui::SaveGif(frames, (uint16_t)m_propLoop.values[0], delays, m_strPath) ? 1 : 0;
    }
    // The writer closes even after a failed write, so another Save needs Open and a first frame
    // again.
    m_bOpen = 0;
    m_bHasFirst = 0;
    return ok;
}
