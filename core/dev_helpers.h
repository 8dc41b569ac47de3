// Helpers that take a device record: the current sensor table of a mouse and its DPI codes, and
// the paths of a device's data folder, firmware updater and screen frames.
#pragma once

#include <string>
#include <string_view>

#include "core/devlist.h"
#include "platform/base/file_set.h"

// The first sensor table of the record's block whose id equals the record's current sensor id
// (tables without an id are no tables); null for no record, no block or no match.
ST_SENSORCFG* get_sensor_cfg(const ST_DEV* record);
// The hardware code of the first step of the current sensor table whose DPI equals the value;
// 0 when there is no table or no such step.
int sensor_dpi_to_hw(const ST_DEV* record, int dpi);
// The device's data folder: szDataDir, the device's Name and '/' (empty for no record).
std::string get_dev_data_dir(const ST_DEV* record);
// The firmware updater in the device's definition folder ("Update.exe", found without regard to
// case when the exact name is missing).
std::string get_update_exe_path(const ST_DEV* record);
// "screen_img<index>.png" in the device's data folder; the bare name without a record.
std::string get_screen_image_path(int index, const ST_DEV* record);
// Frame indexes stop below this bound on disk and in the screen page's list.
constexpr int kMaxScreenImageIndex = 512;
// A frame file's name as get_screen_image_path makes it: "screen_img<index>.png", the index below
// kMaxScreenImageIndex written without leading zeros.
bool is_screen_image_name(std::string_view name);
// The set a keyboard's screen frames are replaced as: its journal "screen_img.journal" beside them
// names frame files only.
extern const base::FileSetKind kScreenFrameSet;
// At start: finishes or undoes the sets of files (only the program's own kinds) left unfinished in
// the data folder and its device folders; each other journal there is left alone and logged.
void recover_data_file_sets(const std::string& dataDir);
// Whether name is one of the files the program saves in the data folder or a device's folder
// there (the stores, the language choice, the screen frames and their journal, a typed change
// kept for a device's return, the copies of stores read in part).
bool is_data_file_name(std::string_view name);
