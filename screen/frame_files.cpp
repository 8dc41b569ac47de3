/*
 * Turns a list of frames into one all-or-nothing change of files. The PNG data of the whole list
 * is built in memory first, then the writes and removals go to a single ReplaceFileSet call.
 * replace_frame_files only numbers the frames and works out the leftovers.
 */
#include "screen/frame_files.h"

#include <cerrno>

#include "core/dev_helpers.h"
#include "core/log.h"
#include "platform/base/file_set.h"
#include "platform/base/files.h"

FrameFilesResult write_frame_files(const ST_DEV* record, const std::vector<FrameFile>& files,
                                   const std::vector<int>& drop, int* errnoOut) {
    if (errnoOut) *errnoOut = 0;
    // The set takes bare file names, so the frame paths must all share the folder of frame 0.
    const std::string folder = base::DirName(get_screen_image_path(0, record));
    std::vector<base::FileSetWrite> writes;
    for (const FrameFile& f : files) {
        base::FileSetWrite w{base::BaseName(get_screen_image_path(f.index, record)),
                             f.bitmap ? ui::EncodePng(*f.bitmap) : std::vector<uint8_t>()};
        // A null bitmap and a failed encoding both give empty data. Returning here, before
        // ReplaceFileSet, leaves the folder untouched, and *errnoOut stays 0.
        if (w.data.empty()) {
            pfnLog("write_frame_files: frame %d not encoded, frames kept", f.index);
            return FrameFilesResult::WriteFailed;
        }
        writes.push_back(std::move(w));
    }
    std::vector<std::string> removes;
    for (int i : drop) {
        const std::string path = get_screen_image_path(i, record);
        if (base::FileExists(path)) removes.push_back(base::BaseName(path));
    }
    switch (base::ReplaceFileSet(folder, kScreenFrameSet, writes, removes)) {
        case base::FileSetResult::Ok:
            return FrameFilesResult::Ok;
        case base::FileSetResult::NotWritten:
            pfnLog("write_frame_files: frames not written, errno=%d, frames kept", errno);
            if (errnoOut) *errnoOut = errno;
            return FrameFilesResult::WriteFailed;
        case base::FileSetResult::NotFinished:
            break;
    }
    pfnLog("write_frame_files: new frames not all in place, errno=%d; finished at the next start", errno);
    if (errnoOut) *errnoOut = errno;
    return FrameFilesResult::RemoveFailed;
}

FrameFilesResult replace_frame_files(const ST_DEV* record, const std::vector<const ui::Bitmap*>& frames, int end,
                                     int* removeErrno) {
    std::vector<FrameFile> files;
    for (size_t i = 0; i < frames.size(); ++i) files.push_back(FrameFile{(int)i, frames[i]});
    std::vector<int> drop;
    // Five new frames with end = 8 drop 5, 6 and 7; an end at or below the new count drops
    // nothing.
    for (int i = (int)frames.size(); i < end; ++i) drop.push_back(i);
    return write_frame_files(record, files, drop, removeErrno);
}
