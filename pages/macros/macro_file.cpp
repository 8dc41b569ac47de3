#include "pages/macros/macro_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/files.h"

std::vector<uint8_t> macro_file_bytes(ST_MACRO* macro) {
    if (!macro) return {};
    const size_t size = macro_data_size(macro);
    macro->dwFlags &= ~MACRO_FLAG_EDIT_MARKS;
    std::vector<uint8_t> plain(size), out(size);
    std::memcpy(plain.data(), macro, size);
    // The cipher copies and, for a length that is a multiple of 8, enciphers the copy.
    encrypt_mcr_buffer(plain.data(), out.data(), size);
    return out;
}

int write_macro_file(const std::string& path, ST_MACRO* macro) {
    const std::vector<uint8_t> bytes = macro_file_bytes(macro);
    if (bytes.empty()) return EINVAL;
    // A temporary beside the target, renamed over it: a cut write leaves the old file, and a link
    // at the target is replaced, not followed; a FIFO, a device or a folder there is refused.
    errno = 0;
    if (!base::WriteExportFile(path, bytes.data(), bytes.size())) return errno ? errno : EIO;
    return 0;
}

ST_MACRO* parse_macro_file_bytes(const uint8_t* data, size_t size, MacroFileStatus* status) {
    MacroFileStatus dummy;
    MacroFileStatus& st = status ? *status : dummy;
    if (!data || size == 0) {
        st = MACRO_FILE_EMPTY;
        return nullptr;
    }
    st = MACRO_FILE_NOT_MACRO;
    if (size < MACRO_HEAD_SIZE || size > MACRO_FILE_MAX) return nullptr;
    std::vector<uint8_t> plain(size);
    decrypt_mcr_buffer(data, plain.data(), size);
    ST_MACRO head;
    std::memcpy(&head, plain.data(), MACRO_HEAD_SIZE);
    if (head.dwMagic != MACRO_MAGIC) return nullptr;
    if (head.nItemNum > MACRO_MAX_ITEMS) return nullptr;
    if (size != MACRO_HEAD_SIZE + 12 * (size_t)head.nItemNum) return nullptr;
    auto* m = static_cast<ST_MACRO*>(std::malloc(size));
    if (!m) return nullptr;
    std::memcpy(m, plain.data(), size);
    // The name ends inside its field, and the list with the zero event.
    m->szName[MACRO_NAME_UNITS - 1] = 0;
    std::memset(&macro_items(m)[m->nItemNum], 0, sizeof(ST_MACRO_ITEM));
    st = MACRO_FILE_OK;
    return m;
}

ST_MACRO* read_macro_file(const std::string& path, MacroFileStatus* status, int* err) {
    MacroFileStatus dummy;
    MacroFileStatus& st = status ? *status : dummy;
    int dummyErr;
    int& e = err ? *err : dummyErr;
    e = 0;
    // Only a regular file: a FIFO, a device or a folder is refused at once, never waited on.
    errno = 0;
    int64_t size64 = 0;
    base::FileReader f(path, &size64);
    if (!f.IsOpen()) {
        e = errno ? errno : ENOENT;
        st = MACRO_FILE_OPEN_ERROR;
        return nullptr;
    }
    const size_t size = (size_t)size64;
    if (size == 0) {
        st = MACRO_FILE_EMPTY;
        return nullptr;
    }
    // Too long for any record of the store: refused before it is read.
    if (size > MACRO_FILE_MAX) {
        st = MACRO_FILE_NOT_MACRO;
        return nullptr;
    }
    std::vector<uint8_t> bytes(size);
    errno = 0;
    const int64_t got = f.ReadUpTo(bytes.data(), size);
    if (got != (int64_t)size) {
        e = got < 0 && errno ? errno : EIO;
        st = MACRO_FILE_READ_ERROR;
        return nullptr;
    }
    return parse_macro_file_bytes(bytes.data(), size, &st);
}
