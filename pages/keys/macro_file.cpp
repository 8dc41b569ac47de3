/*
 * Converts one macro between its memory block and an enciphered file. Writing goes through
 * macro_file_bytes, and reading gathers the whole file before parse_macro_file_bytes deciphers and
 * checks it. Results come back as a status plus a system error code, and a macro that was read is
 * a malloc block the caller has to free.
 */
#include "pages/keys/macro_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::vector<uint8_t> macro_file_bytes(ST_MACRO* macro) {
    if (!macro) return {};
    const size_t size = macro_data_size(macro);
    // The edit marks are cleared in the caller's macro itself, not only in the copy.
    macro->dwFlags &= ~MACRO_FLAG_EDIT_MARKS;
    std::vector<uint8_t> plain(size), out(size);
    std::memcpy(plain.data(), macro, size);
    // The cipher copies and, for a length that is a multiple of 8, enciphers the copy.
    encrypt_mcr_buffer(plain.data(), out.data(), size);
    return out;
}

int write_macro_file(const std::string& path, ST_MACRO* macro) {
    // The bytes are made before the file is opened, so a null macro does not truncate an existing
    // file.
    const std::vector<uint8_t> bytes = macro_file_bytes(macro);
    if (bytes.empty()) return EINVAL;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so the loop continues from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += (size_t)n;
    }
    // A failed close counts as a failed write, but an earlier error is kept.
    if (::close(fd) != 0 && !err) err = errno;
    return err;
}

ST_MACRO* parse_macro_file_bytes(const uint8_t* data, size_t size, MacroFileStatus* status) {
    MacroFileStatus dummy;
    MacroFileStatus& st = status ? *status : dummy;
    if (!data || size == 0) {
        st = MACRO_FILE_EMPTY;
        return nullptr;
    }
    // Set in advance for every early return below, including a failed allocation.
    st = MACRO_FILE_NOT_MACRO;
    if (size < MACRO_HEAD_SIZE || size > MACRO_FILE_MAX) return nullptr;
    std::vector<uint8_t> plain(size);
    decrypt_mcr_buffer(data, plain.data(), size);
    ST_MACRO head;
    std::memcpy(&head, plain.data(), MACRO_HEAD_SIZE);
    if (head.dwMagic != MACRO_MAGIC) return nullptr;
    if (head.nItemNum > MACRO_MAX_ITEMS) return nullptr;
    // The size must match the event count exactly: with a 104-byte head, 2 events need 104 + 24 =
    // 128 bytes.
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        e = errno;
        st = MACRO_FILE_OPEN_ERROR;
        return nullptr;
    }
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) {
        e = errno;
        ::close(fd);
        st = MACRO_FILE_READ_ERROR;
        return nullptr;
    }
    if (!S_ISREG(sb.st_mode)) {
        ::close(fd);
        // Anything but a regular file gets this code, not just directories.
        e = EISDIR;
        st = MACRO_FILE_OPEN_ERROR;
        return nullptr;
    }
    const size_t size = (size_t)sb.st_size;
    if (size == 0) {
        ::close(fd);
        st = MACRO_FILE_EMPTY;
        return nullptr;
    }
    if (size > MACRO_FILE_MAX) {
        ::close(fd);
        st = MACRO_FILE_NOT_MACRO;
        return nullptr;
    }
    std::vector<uint8_t> bytes(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 means the file ended before its reported size, which sets no errno.
            e = n < 0 ? errno : EIO;
            break;
        }
        done += (size_t)n;
    }
    ::close(fd);
    if (done != size) {
        if (!e) e = EIO;
        st = MACRO_FILE_READ_ERROR;
        return nullptr;
    }
    return parse_macro_file_bytes(bytes.data(), size, &st);
}
