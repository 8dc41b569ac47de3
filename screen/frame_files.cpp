#include "screen/frame_files.h"

#include <cerrno>
#include <cstdio>

#include "core/dev_helpers.h"
#include "core/log.h"
#include "screen/image_tools.h"

namespace {

std::string temporary_name(const ST_DEV* record, int i) { return get_screen_image_path(i, record) + ".new"; }

}  // namespace

int remove_frame_files(const ST_DEV* record, int first, int end) {
    for (int i = first; i < end; ++i) {
        if (std::remove(get_screen_image_path(i, record).c_str()) == 0 || errno == ENOENT) continue;
        return errno;
    }
    return 0;
}

FrameFilesResult replace_frame_files(const ST_DEV* record, const std::vector<const ui::Bitmap*>& frames, int end,
                                     int* removeErrno) {
    if (removeErrno) *removeErrno = 0;
    const int n = (int)frames.size();
    auto drop_temporaries = [&](int upTo) {
        for (int j = 0; j < upTo; ++j) std::remove(temporary_name(record, j).c_str());
    };
    for (int i = 0; i < n; ++i) {
        if (!save_png(frames[i], temporary_name(record, i))) {
            pfnLog("replace_frame_files: write of frame %d failed, frames kept", i);
            drop_temporaries(i);
            return FrameFilesResult::WriteFailed;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (std::rename(temporary_name(record, i).c_str(), get_screen_image_path(i, record).c_str()) != 0) {
            const int e = errno;
            pfnLog("replace_frame_files: frame %d not replaced, errno=%d", i, e);
            drop_temporaries(n);
            // Frames before i are new already; the rest keep their old files.
            return i == 0 ? FrameFilesResult::WriteFailed : FrameFilesResult::RemoveFailed;
        }
    }
    if (const int e = remove_frame_files(record, n, end); e != 0) {
        pfnLog("replace_frame_files: old frame file not removed, errno=%d", e);
        if (removeErrno) *removeErrno = e;
        return FrameFilesResult::RemoveFailed;
    }
    return FrameFilesResult::Ok;
}
