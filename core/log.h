// The debug log: two printf-style entry points every part calls, and the packet hex dumps.
// Where lines go is chosen once by init_log from the Debug level of Cfg.ini.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"

// The Debug key of Cfg.ini; compared as an unsigned number (a negative value counts as 2 or more).
extern int32_t nDebugLevel;

using LogFn = void (*)(const char* format, ...);
// The "wide" and "narrow" entry points. Program text is UTF-8, so both take the same format
// strings; the wide sinks cut debugger lines at 511 UTF-16 units, the narrow ones at 8191 bytes.
extern LogFn pfnLog;
extern LogFn pfnLogA;

void init_log();

void log_to_debugger(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_to_debugger_a(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_to_file(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_to_file_a(const char* format, ...) __attribute__((format(printf, 1, 2)));

void log_hex(const BYTE* data, UINT length, UINT bytesPerLine, const char* prefix);
void log_hex_grouped(const char* prefix, const BYTE* data, UINT length, UINT bytesPerLine, int groupSize);

// Caller buffers of LOG_BUFFER_CHARS characters.
constexpr UINT LOG_BUFFER_CHARS = 1024;
int append_format(char* buffer, UINT capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void append_hex_bytes(char* buffer, UINT count, const BYTE* data);
void append_frame_indexes(char* buffer, UINT count, const int32_t* indexes);
void log_hex_block(char* buffer, const BYTE* data, UINT count);

// The log file's path, set by init_log (empty before it, or when no desktop folder is known).
const std::string& log_file_path();

// Test hook: where the debugger sinks write (standard error when unset). Each call is one entry.
void set_debugger_output_for_test(std::function<void(const std::string&)> out);
