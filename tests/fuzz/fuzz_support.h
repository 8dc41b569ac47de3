// Pieces the fuzz targets and the seed writer share: the sample devices the profile readers bound
// their records to, and the input file of the readers that take a path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/devlist.h"

namespace fuzz {

// A keyboard with three sleep entries.
inline void SampleKeyboard(ST_DEV& dev) {
    dev.nDevType = DEV_TYPE_KEYBOARD;
    dev.pVar = new_dev_var();
    dev.pVar->nSleepNum = 3;
}

// A mouse with five sleep entries and sensor 7 (six DPI levels, two lift-off heights, debounce).
inline void SampleMouse(ST_DEV& dev) {
    dev.nDevType = DEV_TYPE_MOUSE;
    dev.pVar = new_dev_var();
    dev.pVar->nSleepNum = 5;
    dev.pVar->Debounce = 0x0005;
    dev.nSensorId = 7;
    dev.pVar->stSensor[0].Sensor = 7;
    dev.pVar->stSensor[0].DM = 6;
    dev.pVar->stSensor[0].ShowLOD = 0x0003;
}

// "<stem>-<pid><ext>" on tmpfs (/dev/shm when present), removed when the process ends.
inline const std::filesystem::path& InputFile(const char* stem, const char* ext) {
    namespace fs = std::filesystem;
    static const fs::path file = [&] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        return base / (std::string(stem) + "-" + std::to_string(getpid()) + ext);
    }();
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ec;
                                          fs::remove(file, ec);
                                      }) == 0;
    (void)removedAtExit;
    return file;
}

// Replaces the file's content with the bytes.
inline void WriteInput(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
}

}  // namespace fuzz
