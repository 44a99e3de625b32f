#pragma once
// Base64 (RFC 4648, standard and URL-safe alphabets) and Base32 (RFC 4648). Decoders throw
// DecodeError on anything that is not such text; the message names the fault, not the text.

#include <string>
#include <string_view>

namespace vexlo::crypto {

// With '=' padding.
std::string base64Encode(std::string_view bytes);
std::string base64UrlEncode(std::string_view bytes);

// Padding may be absent; if present it must be right. No other characters are allowed.
std::string base64Decode(std::string_view text);
std::string base64UrlDecode(std::string_view text);

// Upper case, with '=' padding.
std::string base32Encode(std::string_view bytes);
// Either case, with or without padding; blanks (spaces, tabs, hyphens) are ignored, as
// authenticator secrets are often shown in groups.
std::string base32Decode(std::string_view text);

}  // namespace vexlo::crypto
