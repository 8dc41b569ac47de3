// Fuzz target: a macro file (*.mcr) as the macro page reads it back into the library, plain or
// enciphered. A record that is taken must be well formed (magic, event count, length, a name that
// ends inside its field, the zero event last), and writing it again must read back the same bytes.
// The same bytes as a file, through the file reader the import uses, give the same status and
// record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pages/macros/macro_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

void CheckRecord(const ST_MACRO* m) {
    Need(m->dwMagic == MACRO_MAGIC && m->nItemNum <= MACRO_MAX_ITEMS);
    Need(macro_data_size(m) == MACRO_HEAD_SIZE + 12 * (size_t)m->nItemNum);
    Need(std::memchr(m->szName, 0, sizeof m->szName) != nullptr &&
         std::char_traits<char16_t>::length(m->szName) < MACRO_NAME_UNITS);
    static const ST_MACRO_ITEM zero{};
    Need(std::memcmp(&m->item[m->nItemNum], &zero, sizeof zero) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MacroFileStatus status = MACRO_FILE_OK;
    ST_MACRO* m = parse_macro_file_bytes(data, size, &status);
    const std::filesystem::path& file = fuzz::InputFile("quill-fuzz-macro-file", ".mcr");
    fuzz::WriteInput(file, data, size);
    MacroFileStatus fileStatus = MACRO_FILE_OPEN_ERROR;
    int err = -1;
    ST_MACRO* read = read_macro_file(file.string(), &fileStatus, &err);
    Need(fileStatus == status && err == 0 && !read == !m);
    if (read) Need(std::memcmp(read, m, macro_data_size(m)) == 0);
    std::free(read);
    if (!m) {
        Need(status != MACRO_FILE_OK);
        return 0;
    }
    Need(status == MACRO_FILE_OK);
    CheckRecord(m);
    const std::vector<uint8_t> again = macro_file_bytes(m);
    Need(again.size() == macro_data_size(m));
    MacroFileStatus status2 = MACRO_FILE_OK;
    ST_MACRO* back = parse_macro_file_bytes(again.data(), again.size(), &status2);
    Need(back && status2 == MACRO_FILE_OK && std::memcmp(back, m, macro_data_size(m)) == 0);
    std::free(back);
    std::free(m);
    return 0;
}
