#pragma once
// UTF-8 decoding and encoding shared by the JSON writer and reader.

#include <cstdint>
#include <string>

namespace vexlo::format {

inline constexpr std::uint32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes one code point starting at `p` (a byte >= 0x80 or not) and advances `p` past it.
// Returns kInvalidUtf8 and leaves `p` where it was for a malformed, overlong or surrogate
// sequence and for one cut off by `end`.
std::uint32_t decodeUtf8(const char*& p, const char* end);

// Appends the UTF-8 bytes of a code point (<= U+10FFFF, not a surrogate).
void encodeUtf8(std::string& out, std::uint32_t cp);

}  // namespace vexlo::format
