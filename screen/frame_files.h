// The frame files of a keyboard's screen (screen_img<i>.png in the device's data folder) rewritten
// as a whole: the new files are written under temporary names first and take the frame names only
// once every one of them is written, so a failed write leaves the frames the user had.
#pragma once

#include <string>
#include <vector>

#include "core/devlist.h"
#include "platform/ui/bitmap.h"

enum class FrameFilesResult {
    Ok,
    WriteFailed,   // a new file could not be written: the old files stand
    RemoveFailed,  // the new files stand, an old one past them could not be removed
};

// frames become screen_img0.png, screen_img1.png, ... in order; the old files from frames.size()
// up to end (exclusive) are removed (missing ones ignored). *removeErrno gets the errno of a failed
// removal. Every failure is logged.
FrameFilesResult replace_frame_files(const ST_DEV* record, const std::vector<const ui::Bitmap*>& frames, int end,
                                     int* removeErrno = nullptr);

// Removes screen_img<first>.png up to (without) end; missing files are ignored. 0, or the errno of
// the first removal that failed (the rest are not tried).
int remove_frame_files(const ST_DEV* record, int first, int end);
