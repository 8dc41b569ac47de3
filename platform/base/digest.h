// Message digests and random identifiers: MD5 through the system's libmd, and random GUIDs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

using Md5Digest = std::array<std::uint8_t, 16>;

// MD5 of count bytes at data (count 0 is the empty message; data may then be null).
Md5Digest Md5(const void* data, size_t count);

// A random GUID: 16 bytes from the kernel's random source with the version-4 and RFC 4122 variant
// bits set. Field order as a GUID prints: bytes 0-3 the first group (big-endian), 4-5, 6-7, then 8-15.
// false when the random source gave no bytes.
bool RandomGuid(std::array<std::uint8_t, 16>& out);

// The GUID as 36 upper-case hexadecimal characters grouped 8-4-4-4-12, without braces.
std::string GuidText(const std::array<std::uint8_t, 16>& guid);

}  // namespace base
