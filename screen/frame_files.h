// The frame files of a keyboard's screen (screen_img<i>.png in the device's data folder) rewritten
// as one set: the new files are written under temporary names first and a journal beside them
// ("screen_img.journal") commits them together, so after any stop the frames are wholly the old
// ones or wholly the new ones once the journal is finished or undone (at the next start, or the
// next rewrite).
#pragma once

#include <string>
#include <vector>

#include "core/devlist.h"
#include "platform/ui/bitmap.h"

enum class FrameFilesResult {
    Ok,
    WriteFailed,   // the new files could not be written: the old files stand
    RemoveFailed,  // the new files are committed but not all in place (a rename or removal failed);
                   // the next start puts them in place
};

struct FrameFile {
    int index;  // screen_img<index>.png
    const ui::Bitmap* bitmap;
};

// Writes files as one set and removes the frame files of the indices in drop (missing ones
// ignored). *errnoOut gets the errno of a failure. Every failure is logged.
FrameFilesResult write_frame_files(const ST_DEV* record, const std::vector<FrameFile>& files,
                                   const std::vector<int>& drop, int* errnoOut = nullptr);

// frames become screen_img0.png, screen_img1.png, ... in order; the old files from frames.size()
// up to end (exclusive) are removed, all as one set.
FrameFilesResult replace_frame_files(const ST_DEV* record, const std::vector<const ui::Bitmap*>& frames, int end,
                                     int* removeErrno = nullptr);
