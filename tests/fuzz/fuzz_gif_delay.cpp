// Fuzz target: a keyboard's "gif_delay.gcc" of arbitrary bytes, read as the screen page reads it
// from the device's data folder (on tmpfs). The delay is the little-endian number of the first four
// bytes (the bytes there are, the rest zero), within 90..65535; written back it reads the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "screen/screen_view.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

const fs::path& Folder() { return fuzz::ScratchDataFolder("quill-fuzz-gif-delay"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Folder();
    static ST_DEV* const record = [] {
        auto* d = new ST_DEV;
        d->szName = "Birch 104S";
        return d;
    }();
    const fs::path file = get_dev_data_dir(record) + "gif_delay.gcc";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fuzz::WriteInput(file, data, size);
    const int delay = read_gif_delay(record);
    int32_t v = 0;
    std::memcpy(&v, data, std::min<size_t>(4, size));
    Need(delay == std::clamp(v, 90, 65535));
    write_gif_delay(record, delay);
    Need(read_gif_delay(record) == delay);
    return 0;
}
