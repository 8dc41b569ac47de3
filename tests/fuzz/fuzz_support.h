// Pieces the fuzz targets and the seed writer share: the sample devices the profile readers bound
// their records to, the input file of the readers that take a path, and a scratch folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "core/devlist.h"
#include "core/stores.h"
#include "platform/base/files.h"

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

// A folder "<stem>-<pid>" of the process's own on tmpfs (/dev/shm when present), emptied at the
// first call (a crashed run of a process of the same number may have left one) and removed when the
// process ends. One per process: the first call's stem names it.
inline const std::filesystem::path& ScratchFolder(const char* stem) {
    namespace fs = std::filesystem;
    static const fs::path dir = [&] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / (std::string(stem) + "-" + std::to_string(getpid()));
        fs::remove_all(d, ec);
        fs::create_directories(d, ec);
        return d;
    }();
    // Registered once the folder's name exists, so it runs before that name is destroyed.
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ec;
                                          fs::remove_all(dir, ec);
                                      }) == 0;
    (void)removedAtExit;
    return dir;
}

// The scratch folder as the data folder of the stores (szDataDir), from the first call on.
inline const std::filesystem::path& ScratchDataFolder(const char* stem) {
    static const bool set = [&] {
        szDataDir = ScratchFolder(stem).string() + "/";
        return true;
    }();
    (void)set;
    return ScratchFolder(stem);
}

// Replaces the file's content with the bytes.
inline void WriteInput(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
}

// A store read only in part had its bytes kept beside it, whole: each copy told holds the input
// (size bytes of data) and is removed, and what was told is forgotten, so that the next input's
// copy takes the same name.
inline void CheckStoreCopies(const uint8_t* data, size_t size) {
    for (const StoreCopy& c : take_stores_read_in_part()) {
        const auto held = base::ReadFileBytes(c.copy, size);
        if (!held || held->size() != size || (size && std::memcmp(held->data(), data, size) != 0)) abort();
        std::error_code ec;
        std::filesystem::remove(c.copy, ec);
    }
    forget_store_notes();
}

}  // namespace fuzz
