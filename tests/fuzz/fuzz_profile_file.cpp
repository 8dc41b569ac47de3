// Fuzz target: a profile file (*.kvx) as the key page imports it, for a keyboard and a mouse. The
// profile must come out bounded to the device, every macro taken must be whole and well formed,
// and the profile written again (without macros: the store is empty) must read back unchanged.
// The same bytes as a file through read_profile_file, whose loop over macro heads and events
// reads only what the record says it holds: what it takes is what the parse of the whole input
// takes (the parse stops at the first head without the magic too).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "pages/keys/profile_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

void CheckProfile(const ST_PROFILE& p, const ST_DEV& dev) {
    Need(p.dwCfgNumber == CFG_NUMBER && p.nCurLayer < PROFILE_LAYERS && p.szName[PROFILE_NAME_UNITS - 1] == 0);
    if (dev.nDevType == DEV_TYPE_KEYBOARD) {
        Need(p.kb.nLedIndex < PROFILE_LED_ROWS && p.kb.nColorSet < PROFILE_COLOR_SETS &&
             p.kb.nSideLedIndex < PROFILE_SIDE_ROWS && p.kb.nSleepIndex < PROFILE_SLEEP_ENTRIES);
    } else {
        Need(p.ms.nLedIndex < PROFILE_LED_ROWS && p.ms.nDpiLevels >= 1 && p.ms.nDpiLevels <= PROFILE_DPI_LEVELS &&
             p.ms.nSleepIndex < PROFILE_SLEEP_ENTRIES);
        for (const ST_LEDPARAM& row : p.ms.led) Need(row.nClrNum <= LEDPARAM_COLORS);
    }
}

void CheckMacros(const ST_KVX_FILE& file, size_t size) {
    size_t total = sizeof(ST_PROFILE);
    for (const ST_MACRO* m : file.macros) {
        Need(m->dwMagic == MACRO_MAGIC && m->nItemNum <= MACRO_MAX_ITEMS && m->szName[MACRO_NAME_UNITS - 1] == 0);
        static const ST_MACRO_ITEM zero{};
        Need(std::memcmp(&m->item[m->nItemNum], &zero, sizeof zero) == 0);
        total += macro_data_size(m);
    }
    Need(total <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ST_DEV kb, ms;
    fuzz::SampleKeyboard(kb);
    fuzz::SampleMouse(ms);
    const std::string path = fuzz::InputFile("quill-fuzz-kvx", ".kvx").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    }
    for (ST_DEV* dev : {&kb, &ms}) {
        ST_KVX_FILE file;
        const bool parsed = parse_profile_file(data, size, dev, &file);
        ST_KVX_FILE read;
        int err = -1;
        const ProfileFileStatus status = read_profile_file(path, dev, &read, &err);
        Need(status != PROFILE_FILE_OPEN_ERROR);
        if (size > KVX_FILE_MAX) Need(status == PROFILE_FILE_READ_ERROR && err == EFBIG);
        if (size > KVX_FILE_MAX) continue;
        Need((status == PROFILE_FILE_OK) == parsed);
        if (status != PROFILE_FILE_OK) Need(read.macros.empty() && (err == 0 || err == EFBIG));
        if (!parsed) {
            Need(file.macros.empty());
            continue;
        }
        Need(std::memcmp(&read.profile, &file.profile, sizeof(ST_PROFILE)) == 0);
        Need(read.macros.size() == file.macros.size());
        for (size_t i = 0; i < file.macros.size(); ++i)
            Need(std::memcmp(read.macros[i], file.macros[i], macro_data_size(file.macros[i])) == 0);
        CheckProfile(file.profile, *dev);
        CheckMacros(file, size);
        const std::vector<uint8_t> again = profile_file_bytes(file.profile);
        ST_KVX_FILE back;
        Need(parse_profile_file(again.data(), again.size(), dev, &back));
        Need(back.macros.empty() && std::memcmp(&back.profile, &file.profile, sizeof(ST_PROFILE)) == 0);
    }
    return 0;
}
