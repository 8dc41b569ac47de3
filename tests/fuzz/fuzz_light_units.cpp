// Fuzz target: the lighting files of a device folder as the lighting and music pages read them:
// the first byte picks the reader (a Cartoon unit file for the key units or for the colours laid
// onto the keys, or one of the music effect files stream_h.txt, flower.txt, audiobar.txt), the
// rest is the file. The readers take a path: the file is "quill-fuzz-units-<pid>.txt" on tmpfs
// (/dev/shm when present), removed when the process ends. Counts and key counts must stay within
// their tables, and every key kept must be a key code.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/devlist.h"
#include "core/keytable.h"
#include "pages/lighting/effect_units.h"
#include "pages/music/music_frames.h"
#include "platform/base/msgbox.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

void CheckUnits(const ST_KEYUNIT* units, int count, int kept) {
    for (int u = 0; u < kept; ++u) {
        Need(units[u].nKeyNum >= 1 && units[u].nKeyNum <= KEYUNIT_KEYS);
        for (int k = 0; k < units[u].nKeyNum; ++k) Need(units[u].keys[k] != 0 && units[u].keys[k] <= 0xFF);
    }
    Need(count >= 0);
}

// A key table of the letters and digits, one per key index, for the colour reader to lay onto.
const ST_DEVVAR& Keys() {
    static const std::unique_ptr<ST_DEVVAR> var = [] {
        std::unique_ptr<ST_DEVVAR> v = new_dev_var();
        const std::string codes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (size_t i = 0; i < codes.size(); ++i) {
            v->stKeyInfo[0][i].dwFunID = FUN_CLASS_KEY << 24;
            v->stKeyInfo[0][i].dwMacroID = (DWORD)(BYTE)codes[i] << 8;
            v->stKeyInfo[0][i].nMatrix = (BYTE)i;
        }
        return v;
    }();
    return *var;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool silent = [] {
        // An unknown key name asks a box: answered at once, unseen.
        base::SetMessageSink([](const base::MessageRequest&) { return IDOK; });
        return true;
    }();
    (void)silent;
    const std::filesystem::path& file = fuzz::InputFile("quill-fuzz-units", ".txt");
    fuzz::WriteInput(file, data + 1, size - 1);
    const std::string path = file.string();
    const ST_UNIT_SOURCE source{file.parent_path().string(), &Keys()};
    const std::string name = file.filename().string();
    switch (data[0] % 5) {
        case 0: {
            ST_KEYUNIT units[MAX_KEY_UNIT] = {};
            const int n = Init_KeyUnit(name.c_str(), source, units);
            Need(n <= KEYUNIT_READ_MAX);
            CheckUnits(units, n, std::min(n, MAX_KEY_UNIT));
            for (int u = std::min(n, MAX_KEY_UNIT); u < MAX_KEY_UNIT; ++u) Need(units[u].nKeyNum == 0);
            break;
        }
        case 1: {
            // Colours land on keys of the table only; the rest keep their marker.
            COLORREF colors[KB_MAX_KEYS];
            for (COLORREF& c : colors) c = 0xFF000001;
            Init_KeyUnit_Color(source, name.c_str(), colors, (data[0] & 0x80) != 0);
            for (int i = 36; i < KB_MAX_KEYS; ++i) Need(colors[i] == 0xFF000001);
            for (int i = 0; i < 36; ++i) Need(colors[i] == 0xFF000001 || (colors[i] & 0xFF000000) == 0);
            break;
        }
        case 2:
        case 3: {
            ST_MUSIC_COLORLINES block;
            const int ok = data[0] % 5 == 2 ? init_stream(&block, path) : init_flower(&block, path);
            Need(ok == 0 || ok == 1);
            Need(block.nLines >= 0 && block.nLines <= MUSIC_LINES);
            for (const ST_KEYUNIT& line : block.lines) Need(line.nKeyNum >= 0 && line.nKeyNum <= KEYUNIT_KEYS);
            break;
        }
        case 4: {
            ST_MUSIC_BAR bars[MUSIC_BARS];
            const int n = init_audiobar(path, bars);
            Need(n >= 0 && n <= MUSIC_BARS);
            for (int b = 0; b < n; ++b) Need(bars[b].nSegments >= 1 && bars[b].nSegments <= MUSIC_SEGMENTS);
            for (int b = n; b < MUSIC_BARS; ++b) Need(bars[b].nSegments == 0);
            break;
        }
    }
    return 0;
}
