// Text in a named character set turned into UTF-16, through the system's converter.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Converts bytes in the character set `from` (a converter name such as "CP1252", "IBM037" or
// "ISO-2022-JP") into UTF-16 in out. A byte that starts no valid sequence becomes U+FFFD and the
// conversion goes on after it; an incomplete sequence at the end becomes one U+FFFD. Shift states
// are closed at the end. false, with out untouched, when the system has no converter of that name.
bool ConvertToUtf16(std::string_view bytes, const char* from, std::u16string& out);

}  // namespace base
