// Text helpers: program text is UTF-8 in std::string; stored "wide" fields are UTF-16 (char16_t).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace base {

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// A zero-terminated UTF-16 field of at most n units (stops at the first 0).
std::string Utf16FieldToUtf8(const char16_t* field, size_t n);
// Writes s into a UTF-16 field of n units, cut so that it always ends within the field.
void Utf8ToUtf16Field(std::string_view s, char16_t* field, size_t n);
// Length of s in UTF-16 units.
size_t Utf16Length(std::string_view s);
// s cut to at most n UTF-16 units, never splitting a character.
std::string TruncateUtf16Units(std::string_view s, size_t n);
// s cut to at most n bytes, never splitting a UTF-8 sequence.
std::string TruncateBytes(std::string_view s, size_t n);

// ASCII case-insensitive comparison (names, keys, command-line switches).
bool EqualsNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);
std::string_view Trim(std::string_view s);

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

}  // namespace base
