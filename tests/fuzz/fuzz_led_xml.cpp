// Fuzz target: a device folder's led.xml as the lighting page reads its effect names (the file
// loaded whole) and the music page its mode names (the text read, then parsed), through the UI
// text lookup of the config section. The readers take a path: the input is written to
// "quill-fuzz-led-<pid>.xml" on tmpfs (/dev/shm when present), removed when the process ends.
// Both ways must read the same document the same way, and every name must be valid UTF-8 without
// a zero byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ui_text.h"
#include "core/xml.h"
#include "pages/lighting/led_dlg.h"
#include "pages/music/music_dlg.h"
#include "platform/base/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

void CheckName(const std::string& name) {
    Need(name.find('\0') == std::string::npos);
    Need(base::Utf16ToUtf8(base::Utf8ToUtf16(name)) == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& file = fuzz::InputFile("quill-fuzz-led", ".xml");
    fuzz::WriteInput(file, data, size);
    const std::string path = file.string();
    CXmlDoc whole;
    const bool loaded = whole.LoadFile(path);
    CXmlDoc parsed;
    std::u16string text;
    bool read = CXmlDoc::ReadDocumentFile(path, text, nullptr, nullptr);
    if (read) {
        parsed.m_strText = text;
        read = parsed.ParseDocument();
    }
    Need(loaded == read);
    if (!loaded) return 0;
    for (int n = 0; n < LED_EFFECT_NAMES; ++n) {
        const std::string key = "tc_kb_led" + std::to_string(n + 1);
        const std::string name = get_xml_text(whole, "config", key);
        CheckName(name);
        Need(name == get_xml_text(parsed, "config", key));
    }
    for (int i = 0; i < MUSIC_MODE_COUNT; ++i) {
        const std::string key = "tc_music_mode" + std::to_string(i + 1);
        const std::string name = get_xml_text(parsed, "config", key);
        CheckName(name);
        Need(name == get_xml_text(whole, "config", key));
    }
    return 0;
}
