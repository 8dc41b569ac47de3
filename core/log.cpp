/*
 * Formats diagnostic lines and sends them to a debugger sink or to a log file, and offers helpers
 * that build hex dumps in caller-owned buffers. Callers log through the pointers pfnLog and
 * pfnLogA, which init_log aims at the debugger or the file according to nDebugLevel. The entry
 * functions test the level again on each call and write under one mutex. init_log sets the path
 * and the pointers without that mutex, so it belongs before other threads start to log.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"

// 0 silences everything, 1 uses the debugger sink, and higher values the file once init_log has
// run. It is compared as unsigned, so a negative value counts as a very high level.
int32_t nDebugLevel = 0;

namespace {

std::string g_logPath;
std::mutex g_logMutex;  // one entry at a time, so that concurrent lines are never lost
std::function<void(const std::string&)> g_debuggerOut;

// Call with g_logMutex held, as it also guards g_debuggerOut. The installed function runs under
// that lock and must not log itself, or it would wait for a mutex its own thread holds.
void DebuggerWrite(const std::string& text) {
    if (g_debuggerOut) {
        g_debuggerOut(text);
        return;
    }
    std::string line = text;
    line += '\n';
    base::WriteStandardError(line);
}

// The limits count the "QX  " prefix too: 511 UTF-16 units for the wide form, 8191 bytes for the
// other. Formatting is done before the lock is taken, so other threads wait only for the write.
void DebuggerEntry(const char* format, va_list ap, bool wide) {
    if ((uint32_t)nDebugLevel == 0) return;
    std::string text = "QX  " + base::FormatV(format, ap);
    text = wide ? base::TruncateUtf16Units(text, 511) : base::TruncateBytes(text, 8191);
    std::lock_guard<std::mutex> g(g_logMutex);
    DebuggerWrite(text);
}

void FileEntry(const char* format, va_list ap) {
    if ((uint32_t)nDebugLevel == 0) return;
    std::string text = base::FormatV(format, ap);
    SYSTEMTIME t = base::GetLocalTime();
    // The line break comes first, so each entry opens its own line and the file does not end in
    // one. The stamp has no hour, for example "05:09.042" for nine seconds past minute five.
    std::string entry =
        base::Format("\n%02u:%02u.%03u   ", (unsigned)t.wMinute, (unsigned)t.wSecond, (unsigned)t.wMilliseconds);
    entry += text;
    std::lock_guard<std::mutex> g(g_logMutex);
    // Reports through DebuggerWrite and not log_to_debugger, which would try to take the mutex
    // already held here.
    if (base::AppendFile(g_logPath, entry.data(), entry.size(), 0600) < 0) DebuggerWrite("Open Log failed");
}

}  // namespace

void log_to_debugger(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    DebuggerEntry(format, ap, true);
    va_end(ap);
}

void log_to_debugger_a(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    DebuggerEntry(format, ap, false);
    va_end(ap);
}

void log_to_file(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    FileEntry(format, ap);
    va_end(ap);
}

void log_to_file_a(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    FileEntry(format, ap);
    va_end(ap);
}

// Both start on the debugger functions, so logging works before init_log has run.
LogFn pfnLog = log_to_debugger;
LogFn pfnLogA = log_to_debugger_a;

const std::string& log_file_path() { return g_logPath; }

// An empty function brings back the output to standard error.
void set_debugger_output_for_test(std::function<void(const std::string&)> out) {
    std::lock_guard<std::mutex> g(g_logMutex);
    g_debuggerOut = std::move(out);
}

void init_log() {
    std::string desktop = base::XdgDesktopDir();
    // Set at every level, so log_file_path can name the file even when nothing is written to it.
    g_logPath = desktop.empty() ? std::string() : base::TruncateBytes(base::PathJoin(desktop, "Log.txt"), 259);
    // Reset before the level is looked at, so a repeated call with a lower level, or one that
    // cannot create the file, ends on the debugger.
    pfnLog = log_to_debugger;
    pfnLogA = log_to_debugger_a;
    if ((uint32_t)nDebugLevel <= 1) return;
    // Emptied by putting a fresh empty file in its place, never by cutting what stands under the
    // name (a link there to another file, a FIFO); private to the user, as an older file may have
    // been readable by others.
    if (g_logPath.empty() || !base::AtomicWriteFile(g_logPath, "", 0, 0600)) {
        log_to_debugger("Open Log failed");
        return;
    }
    pfnLog = log_to_file;
    pfnLogA = log_to_file_a;
}

void log_hex(const BYTE* data, UINT length, UINT bytesPerLine, const char* prefix) {
    if ((uint32_t)nDebugLevel == 0 || !data || length == 0) return;
    std::string line;
    if (prefix) line = base::Format("%s ", prefix);
    for (UINT i = 0; i < length; ++i) {
        line += base::Format("%02x ", data[i]);
        if (bytesPerLine == 0) {
            // Without a line length, a line is passed on once it reaches 1021 characters. With no
            // prefix that is after 341 bytes, at three characters each (1023).
            if (line.size() >= 1021) {
                pfnLog("%s", line.c_str());
                line.clear();
            }
        } else if ((i + 1) % bytesPerLine == 0) {
            pfnLog("%s", line.c_str());
            line.clear();
            // Only put when more bytes follow, so a dump that ends on a full line closes with an
            // empty entry and not with a lone prefix.
            if (prefix && i + 1 < length) line = base::Format("%s ", prefix);
        }
    }
    pfnLog("%s", line.c_str());
}

void log_hex_grouped(const char* prefix, const BYTE* data, UINT length, UINT bytesPerLine, int groupSize) {
    if ((uint32_t)nDebugLevel == 0 || !data || length == 0) return;
    constexpr size_t kCap = 512;
    std::string line;
    if (prefix) line = base::TruncateBytes(base::Format("%s ", prefix), kCap - 1);
    int inGroup = 0;
    UINT onLine = 0;
    for (UINT i = 0; i < length; ++i) {
        // A group size below 1 makes every byte its own group. The count runs on across line
        // breaks: with groups of 4 and 6 bytes per line, the second line opens with the third byte
        // of a group.
        bool groupEnd = groupSize < 1 || inGroup + 1 >= groupSize;
        std::string piece = base::Format(groupEnd ? "%02x  " : "%02x ", data[i]);
        // The 1 keeps room for a terminator within 512. A byte that no longer fits ends the whole
        // dump, not just the line: single-byte groups without prefix or line length stop after 127
        // bytes (508 characters).
        if (line.size() + piece.size() + 1 > kCap) break;
        line += piece;
        inGroup = groupEnd ? 0 : inGroup + 1;
        if (bytesPerLine && ++onLine == bytesPerLine) {
            onLine = 0;
            pfnLog("%s", line.c_str());
            line.clear();
            if (prefix && i + 1 < length) line = base::Format("%s ", prefix);
        }
    }
    pfnLog("%s", line.c_str());
}

// Returns the bytes added, or -1 when the text was cut. A buffer without a terminator returns
// capacity and a full one its length, both unchanged. With capacity 8 and "abc" inside, room is 4,
// so "12345" leaves "abc1234" and gives -1.
int append_format(char* buffer, UINT capacity, const char* format, ...) {
    if (capacity == 0) return 0;
    size_t len = strnlen(buffer, capacity);
    if (len == capacity) return (int)capacity;
    if (len == capacity - 1) return (int)len;
    va_list ap;
    va_start(ap, format);
    std::string text = base::FormatV(format, ap);
    va_end(ap);
    size_t room = capacity - len - 1;
    bool cut = text.size() > room;
    if (cut) text = base::TruncateBytes(text, room);
    memcpy(buffer + len, text.data(), text.size());
    buffer[len + text.size()] = 0;
    return cut ? -1 : (int)text.size();
}

// Appends to what the buffer holds, so it must be terminated and LOG_BUFFER_CHARS long. Digits are
// not padded: 0x0A and 0x10 give "a,10".
void append_hex_bytes(char* buffer, UINT count, const BYTE* data) {
    for (UINT i = 0; i < count; ++i) append_format(buffer, LOG_BUFFER_CHARS, i + 1 < count ? "%x," : "%x", data[i]);
}

void append_frame_indexes(char* buffer, UINT count, const int32_t* indexes) {
    // Starts the buffer afresh, unlike the two hex helpers around it, which append.
    buffer[0] = 0;
    append_format(buffer, LOG_BUFFER_CHARS, "BurnScreen: nFIndex[]=");
    for (UINT i = 0; i < count; ++i)
        append_format(buffer, LOG_BUFFER_CHARS, i + 1 < count ? "%d," : "%d", (int)indexes[i]);
}

// Fills the buffer only; sending it to the log is left to the caller. A count of 0 adds nothing.
void log_hex_block(char* buffer, const BYTE* data, UINT count) {
    UINT onLine = 0;
    for (UINT i = 0; i < count; ++i) {
        append_format(buffer, LOG_BUFFER_CHARS, "%02x ", data[i]);
        // Handled before the spacing and the 40-byte break, so a block of exactly 40 bytes ends
        // with one line break and not two.
        if (i + 1 == count) {
            append_format(buffer, LOG_BUFFER_CHARS, "\n");
            return;
        }
        ++onLine;
        if (onLine % 4 == 0) append_format(buffer, LOG_BUFFER_CHARS, " ");
        if (onLine == 40) {
            append_format(buffer, LOG_BUFFER_CHARS, "\n");
            onLine = 0;
        }
    }
}
