/*
 * Turns a list of bitmaps into an animated GIF in memory through giflib, can save it to a file,
 * and lists the image formats on offer. EncodeGif writes the screen header, the loop extension and
 * then, for each frame, its delay, colour map and rows, an order the format demands. giflib hands
 * its output to GifWriteBytes, which appends it to the result. A frame's pixels pass through
 * FrameColours and ExactColourMap, and the quantiser steps in when the latter gives up. An empty
 * result stands for failure, and SaveGif then writes nothing.
 */
#include "platform/ui/image_encode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/base/files.h"

namespace ui {

const std::vector<ImageEncoderInfo>& ImageEncoders() {
    static const std::vector<ImageEncoderInfo> list = {
        {kEncoderPng, "image/png", "*.PNG"},
        {kEncoderGif, "image/gif", "*.GIF"},
    };
    return list;
}

namespace {

// UserData is the vector EncodeGif passed to EGifOpen. Returning len tells giflib that the whole
// block was taken; a smaller number would count as a write error.
int GifWriteBytes(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// Closes the encoder on the early returns of EncodeGif. Closing can still write through
// GifWriteBytes, so the output vector must be declared before this object and so outlive it.
struct GifCloser {
    GifFileType* gif = nullptr;
    ~GifCloser() {
        if (gif) EGifCloseFile(gif, nullptr);
    }
};

// One frame's pixels at w x h (cut or padded with black) as 0xRRGGBB values (alpha ignored).
void FrameColours(const Bitmap& b, int w, int h, std::vector<uint32_t>& rgb) {
    // Everything starts black and the overlap is copied over it, which gives a smaller or empty
    // frame its padding.
    rgb.assign((size_t)w * h, 0);
    int cw = std::min(w, b.Width()), ch = std::min(h, b.Height());
    for (int y = 0; y < ch; ++y) {
        const ARGB* row = b.Row(y);
        for (int x = 0; x < cw; ++x) rgb[(size_t)y * w + x] = row[x] & 0xFFFFFF;
    }
}

// A frame of at most 256 colours keeps them exactly: its own map of those colours and each pixel's
// index in it. false when the frame has more colours (the quantiser reduces those).
bool ExactColourMap(const std::vector<uint32_t>& rgb, std::vector<GifByteType>& index, GifColorType* colours,
                    int* count) {
    std::unordered_map<uint32_t, GifByteType> seen;
    seen.reserve(512);
    *count = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        // The index offered is the next free one. With 256 colours already seen the cast wraps to
        // 0, but the return below comes before that index is used.
        auto [at, added] = seen.try_emplace(rgb[i], (GifByteType)*count);
        if (added) {
            if (*count == 256) return false;
            colours[*count] =
                GifColorType{(GifByteType)(rgb[i] >> 16), (GifByteType)(rgb[i] >> 8), (GifByteType)rgb[i]};
            ++*count;
        }
        index[i] = at->second;
    }
    return true;
}

// The smallest colour map a GIF can hold n colours in (a power of two from 2 to 256).
int MapSizeFor(int n) {
    // One colour gives 2, five give 8 and 256 stay 256; n must not be above 256.
    int size = 2;
    while (size < n) size *= 2;
    return size;
}

}  // namespace

std::vector<uint8_t> EncodeGif(const std::vector<Bitmap>& frames, uint16_t loopCount,
                               const std::vector<int>& delaysCs) {
    std::vector<uint8_t> out;
    if (frames.empty() || frames[0].IsEmpty()) return out;
    const int w = frames[0].Width(), h = frames[0].Height();
    // GIF stores width and height in 16 bits each.
    if (w > 65535 || h > 65535) return out;
    int err = 0;
    GifCloser c;
    c.gif = EGifOpen(&out, GifWriteBytes, &err);
    if (!c.gif) return {};
    EGifSetGifVersion(c.gif, true);
    if (EGifPutScreenDesc(c.gif, w, h, 8, 0, nullptr) == GIF_ERROR) return {};

    // The application extension that repeats the animation.
    const GifByteType netscape[] = "NETSCAPE2.0";
    // The count goes low byte first: 300 (0x012C) gives 1, 0x2C, 0x01.
    const GifByteType loop[3] = {1, (GifByteType)(loopCount & 0xFF), (GifByteType)(loopCount >> 8)};
    if (EGifPutExtensionLeader(c.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(c.gif, 11, netscape) == GIF_ERROR || EGifPutExtensionBlock(c.gif, 3, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(c.gif) == GIF_ERROR)
        return {};

    std::vector<uint32_t> rgb;
    std::vector<GifByteType> r, g, b, index((size_t)w * h);
    GifColorType colours[256];
    for (size_t f = 0; f < frames.size(); ++f) {
        // With delays 10 and 20 and four frames, the frames get 10, 20, 20 and 20.
        int delay = delaysCs.empty() ? 0 : delaysCs[std::min(f, delaysCs.size() - 1)];
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = std::clamp(delay, 0, 65535);
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        size_t extLen = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(c.gif, GRAPHICS_EXT_FUNC_CODE, (int)extLen, ext) == GIF_ERROR) return {};

        FrameColours(frames[f], w, h, rgb);
        std::memset(colours, 0, sizeof colours);
        int used = 0;
        if (!ExactColourMap(rgb, index, colours, &used)) {
            // More than 256 colours: the quantiser picks them (5 bits a channel).
            r.resize(rgb.size());
            g.resize(rgb.size());
            b.resize(rgb.size());
            for (size_t i = 0; i < rgb.size(); ++i) {
                r[i] = (GifByteType)(rgb[i] >> 16);
                g[i] = (GifByteType)(rgb[i] >> 8);
                b[i] = (GifByteType)rgb[i];
            }
            int mapSize = 256;
            // The failed exact attempt has filled colours with its first 256 finds, so they are
            // cleared before the quantiser runs.
            std::memset(colours, 0, sizeof colours);
            if (GifQuantizeBuffer((unsigned)w, (unsigned)h, &mapSize, r.data(), g.data(), b.data(), index.data(),
                                  colours) == GIF_ERROR)
                return {};
            used = 256;  // the quantiser fills at most 256 entries
        }
        ColorMapObject* map = GifMakeMapObject(MapSizeFor(used), colours);
        if (!map) return {};
        bool ok = EGifPutImageDesc(c.gif, 0, 0, w, h, false, map) != GIF_ERROR;
        // The map is freed before ok is tested, so a failed frame does not leak it.
        GifFreeMapObject(map);
        for (int y = 0; ok && y < h; ++y) ok = EGifPutLine(c.gif, index.data() + (size_t)y * w, w) != GIF_ERROR;
        if (!ok) return {};
    }
    GifFileType* gif = c.gif;
    // The pointer is cleared first so that GifCloser does not close the file a second time.
    // Closing by hand shows its error and completes the data before out is returned.
    c.gif = nullptr;
    if (EGifCloseFile(gif, &err) == GIF_ERROR) return {};
    return out;
}

bool SaveGif(const std::vector<Bitmap>& frames, uint16_t loopCount, const std::vector<int>& delaysCs,
             const std::string& path) {
    std::vector<uint8_t> data = EncodeGif(frames, loopCount, delaysCs);
    if (data.empty()) return false;
    return base::WriteExportFile(path, data.data(), data.size());
}

}  // namespace ui
