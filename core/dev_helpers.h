// Helpers that take a device record: the current sensor table of a mouse and its DPI codes, and
// the paths of a device's data folder, firmware updater and screen frames.
#pragma once

#include <string>

#include "core/devlist.h"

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
