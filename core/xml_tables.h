// The XML reader's look-up tables (core/xml_tables.cpp), for core/xml.cpp only: the character
// entity references, the charset names with their code pages, and the system converter's name of
// each code page the reader does not convert itself.
#pragma once

#include <string_view>
#include <unordered_map>

namespace xml_detail {

// Entity name (without '&' and ';', exact case) to its character.
const std::unordered_map<std::string_view, int>& EntityMap();
// Charset name (lower case) to its code page.
const std::unordered_map<std::string_view, int>& CharsetMap();
// The converter name of a code page, or null: such code pages are read as UTF-8.
const char* ConverterNameOf(int codePage);

}  // namespace xml_detail
