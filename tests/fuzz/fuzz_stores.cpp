// Fuzz target: the two small stores of the data folder, gSetting.dct (first byte even) and
// Register.dct (odd), of the bytes after the first byte, read as the start reads them from a data
// folder on tmpfs. A read succeeds exactly when the file holds the whole record and nothing more;
// a longer file is refused unread (the settings' defaults, the account untouched) and no save
// writes over it; a shorter settings file gives the defaults (the two fields without a default
// keep what was read); the fields that index the music tables are in range and the account's
// texts end within their fields; a file read short has its bytes kept whole beside it. What was
// read is saved and read again unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/stores.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

const fs::path& Folder() {
    static const bool accountOn = [] {
        gVar.EnableYun = 1;
        return true;
    }();
    (void)accountOn;
    return fuzz::ScratchDataFolder("quill-fuzz-stores");
}

void Settings(const uint8_t* data, size_t size) {
    fuzz::WriteInput(Folder() / "gSetting.dct", data, size);
    std::memset(&gSetting, 0, sizeof gSetting);
    const BOOL ok = load_gsetting();
    fuzz::CheckStoreCopies(data, size);
    Need((ok != 0) == (size == sizeof gSetting));
    ST_GSETTING want{};
    if (size > sizeof want) {
        default_gsetting(&want);
        want.nSensitivity = std::clamp(want.nSensitivity, 0, GSETTING_SENSITIVITY_MAX);
        want.nFrames = std::clamp(want.nFrames, GSETTING_FRAMES_MIN, GSETTING_FRAMES_MAX);
        Need(std::memcmp(&gSetting, &want, sizeof want) == 0);
        Need(save_gsetting() == 0);
        return;
    }
    std::memcpy(&want, data, std::min(size, sizeof want));
    if (!ok) {
        const int32_t reserved = want.nReserved, autoStart = want.bAutoStart;
        default_gsetting(&want);
        want.nReserved = reserved;
        want.bAutoStart = autoStart;
    }
    want.nSensitivity = std::clamp(want.nSensitivity, 0, GSETTING_SENSITIVITY_MAX);
    want.nFrames = std::clamp(want.nFrames, GSETTING_FRAMES_MIN, GSETTING_FRAMES_MAX);
    Need(std::memcmp(&gSetting, &want, sizeof want) == 0);
    Need(save_gsetting() != 0);
    std::memset(&gSetting, 0, sizeof gSetting);
    Need(load_gsetting() != 0 && std::memcmp(&gSetting, &want, sizeof want) == 0);
}

void Account(const uint8_t* data, size_t size) {
    fuzz::WriteInput(Folder() / "Register.dct", data, size);
    std::memset(&gRegister, 0, sizeof gRegister);
    const BOOL ok = load_register();
    fuzz::CheckStoreCopies(data, size);
    Need((ok != 0) == (size == sizeof gRegister));
    ST_REGISTER want{};
    if (size > sizeof want) {
        Need(std::memcmp(&gRegister, &want, sizeof want) == 0);
        Need(save_register() == 0);
        return;
    }
    std::memcpy(&want, data, std::min(size, sizeof want));
    want.szUser[sizeof want.szUser - 1] = 0;
    want.szPsd[sizeof want.szPsd - 1] = 0;
    Need(std::memcmp(&gRegister, &want, sizeof want) == 0);
    Need(std::strlen(gRegister.szUser) < sizeof gRegister.szUser &&
         std::strlen(gRegister.szPsd) < sizeof gRegister.szPsd);
    Need(save_register() != 0);
    std::memset(&gRegister, 0, sizeof gRegister);
    Need(load_register() != 0 && std::memcmp(&gRegister, &want, sizeof want) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Folder();
    if ((data[0] & 1) == 0)
        Settings(data + 1, size - 1);
    else
        Account(data + 1, size - 1);
    return 0;
}
