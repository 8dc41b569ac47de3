// Fuzz target: a device definition of arbitrary bytes (the first byte picks a keyboard KB.ini or a
// mouse .ini), read as the definition scan reads it, the keyboard block read from the same KB.ini,
// and then the conversions that index with its counts: a default profile and the Tarn keyboard's
// matrices, colour groups, colour table and LED configuration. Every bounded count must be in
// range after the readers. The readers take a file: the input is written into a file of a
// folder on tmpfs (/dev/shm when present, "quill-fuzz-devdefs-<pid>"), not synced, and removed
// when the process ends.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/profile.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
    static const fs::path& dir = []() -> const fs::path& {
        const fs::path& d = fuzz::ScratchFolder("quill-fuzz-devdefs");
        fs::create_directories(d / "kb" / "Model");
        fs::create_directories(d / "ms");
        // Definitions warn in boxes: answered at once.
        base::SetMessageSink([](const base::MessageRequest&) { return IDOK; });
        return d;
    }();
    return dir;
}

void Need(bool ok) {
    if (!ok) abort();
}

void CheckKeyboard(ST_DEV* rec) {
    Need(ReadKeyboardIni(kb_ini_path(rec), rec) == 1);
    const ST_DEVVAR& v = *rec->pVar;
    Need(v.nKeyNum >= 0 && v.nKeyNum <= KB_MAX_KEYS);
    for (int k = 0; k < v.nKeyNum; ++k) Need(v.stKeyInfo[0][k].nMatrix < KB_MAX_MATRIX_LEN);
    Need(v.MatrixLen >= 1 && v.MatrixLen <= KB_MAX_MATRIX_LEN);
    Need(v.nSleepNum <= 16 && v.nSpeedNum >= 1 && v.nSpeedNum <= 8 && v.nLightNum >= 1 && v.nLightNum <= 20);
    Need(v.SideLightNum >= 1 && v.SideLightNum <= KB_SIDE_ROWS && v.DuduvavGroupNum <= KB_DUDUVAV_GROUPS);
    Need(v.nLightBarLedNum <= sizeof v.LightBarLedPos);
    for (int i = 0; i < 3; ++i) Need(v.RGBIndex[i] < 3 && v.GameRGBIndex[i] < 3);
    Need(v.nMacroBufferSize >= 0 && v.nMacroBufferSize <= MAX_MACRO_BUFFER);

    ST_PROFILE profile;
    make_profile(&profile, "Fuzz", rec);
    static TarnMatrix matrix;
    static BYTE block[TARN_MACRO_BLOCK_MAX];
    std::memset(matrix, 0, sizeof matrix);
    int macroSize = v.nMacroBufferSize, macroCount = 0;
    FillMatrix(matrix, &macroSize, rec, &profile, block, &macroCount);
    Need(macroSize >= 0 && (size_t)macroSize <= TARN_MACRO_BLOCK_MAX);
    BYTE group[TARN_GROUP_SIZE];
    for (int g = 0; g < KB_DUDUVAV_GROUPS; ++g) fill_color_group(group, rec, &profile, g, KB_LED_PLANE);
    BYTE table[TARN_COLOR_TABLE_CRC_SIZE];
    size_t n = fill_color_table(table, rec, &profile);
    Need(n == TARN_COLOR_TABLE_SIZE || n == TARN_COLOR_TABLE_CRC_SIZE);
    BYTE cfg[TARN_LED_BLOCK] = {};
    FillCfg_LowDaly(rec, cfg, &profile, 0xFF);
    FillCfg_SideLED(cfg, rec, &profile, 0xFF, true);
    for (int row = -1; row <= KB_EFFECT_ROWS + 1; ++row) (void)tarn_led_mode_code(v, row);
    (void)count_macro_keys(profile.key[0]);
}

void CheckMouse(ST_DEV* rec) {
    Need(rec->pVar != nullptr);
    const ST_DEVVAR& v = *rec->pVar;
    Need(v.EffectNum >= 0 && v.EffectNum <= MS_EFFECT_ROWS);
    Need(v.LightBarNum >= 0 && v.LightBarNum <= 4);  // a mouse may have no light bar
    for (int i = 0; i < 4; ++i) Need(v.LightBarLedNum[i] <= 20);
    for (int i = 0; i < 3; ++i) Need(v.DPIRGBIndex[i] < 3);
    for (const ST_SENSORCFG& s : v.stSensor)
        Need(s.DM >= 0 && s.DM <= SENSOR_MAX_LEVELS && s.nStepNum >= 0 && s.nStepNum <= SENSOR_MAX_STEPS);
    ST_PROFILE profile;
    make_profile(&profile, "Fuzz", rec);
    Need(profile.ms.nDpiLevels >= 1 && profile.ms.nDpiLevels <= PROFILE_DPI_LEVELS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool keyboard = (data[0] & 1) == 0;
    const fs::path path = keyboard ? Folder() / "kb" / "Model" / "KB.ini" : Folder() / "ms" / "Model.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), (std::streamsize)(size - 1));
        if (!out) return 0;
    }
    base::IniFlushCache();
    destroy_device_registry();
    ReadDeviceIni(path.string(), keyboard ? DEV_TYPE_KEYBOARD : DEV_TYPE_MOUSE);
    Need(gDevList.list.count == 1);
    ST_DEV* rec = static_cast<ST_DEV*>(gDevList.list.head->item);
    if (keyboard)
        CheckKeyboard(rec);
    else
        CheckMouse(rec);
    destroy_device_registry();
    return 0;
}
