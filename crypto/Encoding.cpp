/*
 * Turns bytes into Base64 or Base32 text and back. The public Base64 functions only pick an
 * alphabet and hand over to encode64 or decode64, while the Base32 pair do their own work.
 * Encoding cuts bytes into 6-bit or 5-bit symbols; decoding gathers symbols in an accumulator and
 * emits a byte whenever eight bits are ready. A decoder that meets bad input throws DecodeError,
 * so no partial result reaches the caller.
 */
#include "crypto/Encoding.h"

#include <array>
#include <cstdint>

#include "crypto/CryptoError.h"

namespace vexlo::crypto {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string encode64(std::string_view bytes, const char* alphabet) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts stop a negative char from sign-extending over its neighbours' bits. "Man"
        // becomes 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                          std::uint8_t(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte fills two symbols and two leftover bytes three, the unused low bits
        // being zero. "M" gives 19 and 16, so "TQ==".
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        if (rest == 2)
            v |= std::uint8_t(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Index by unsigned byte to get the symbol's value, or -1 for a byte outside the alphabet. `size`
// leaves out the terminating NUL, which therefore stays at -1.
std::array<int, 256> reverse(const char* alphabet, std::size_t size) {
    std::array<int, 256> table;
    table.fill(-1);
    for (std::size_t i = 0; i < size; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = int(i);
    return table;
}

std::string decode64(std::string_view text, const char* alphabet, const char* name) {
    static const auto standard = reverse(kStandard, 64);
    static const auto urlSafe = reverse(kUrlSafe, 64);
    // Compares pointers, not contents: callers must pass kStandard itself to get its table, since
    // any other pointer selects the URL-safe one.
    const auto& table = alphabet == kStandard ? standard : urlSafe;

    std::size_t end = text.size();
    std::size_t padding = 0;
    while (end > 0 && text[end - 1] == '=') {
        --end;
        ++padding;
    }
    // A single symbol beyond the last group of four carries 6 bits, too few for a byte.
    const std::size_t rest = end % 4;
    if (rest == 1)
        throw DecodeError(std::string("Not ") + name + " text: wrong length");
    // Padding must complete the last group: "TQ" and "TQ==" pass, "TQ=" does not. The limit of two
    // also rejects "TWFu====", whose total length would fit.
    if (padding > 0 && (padding > 2 || (end + padding) % 4 != 0))
        throw DecodeError(std::string("Not ") + name + " text: wrong padding");

    std::string out;
    out.reserve(end / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0)
            throw DecodeError(std::string("Not ") + name + " text: bad character at position " +
                              std::to_string(i));
        // Old bits fall off the top of the unsigned accumulator harmlessly, as at most 12 low bits
        // are still pending.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    return encode64(bytes, kStandard);
}
std::string base64UrlEncode(std::string_view bytes) {
    return encode64(bytes, kUrlSafe);
}
std::string base64Decode(std::string_view text) {
    return decode64(text, kStandard, "Base64");
}
std::string base64UrlDecode(std::string_view text) {
    return decode64(text, kUrlSafe, "URL-safe Base64");
}

std::string base32Encode(std::string_view bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        // Up to 4 bits wait from the previous byte, so each byte yields one or two symbols.
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kBase32[(acc >> bits) & 31]);
        }
    }
    // Fills the last symbol with zero bits: "f" (01100110) gives 01100 and 11000, so "MY" and six
    // '='.
    if (bits > 0)
        out.push_back(kBase32[(acc << (5 - bits)) & 31]);
    while (out.size() % 8 != 0)
        out.push_back('=');
    return out;
}

std::string base32Decode(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t symbols = 0;
    bool padded = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '-' || c == '\r' || c == '\n')
            continue;
        // Padding ends the data: a symbol after it is rejected below, while separators are still
        // skipped.
        if (c == '=') {
            padded = true;
            continue;
        }
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        if (c >= 'a' && c <= 'z')
            v = c - 'a';
        if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        if (v < 0 || padded)
            throw DecodeError("Not Base32 text: bad character at position " + std::to_string(i));
        acc = (acc << 5) | std::uint32_t(v);
        bits += 5;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Only 2, 4, 5 or 7 symbols can end a group of 8; others cannot come from whole bytes.
    switch (symbols % 8) {
        // The spare bits amount to a whole symbol or more: 3 symbols hold 15 bits, one byte and 7
        // over; 6 hold 30, three bytes and 6 over.
        case 1:
        case 3:
        case 6:
            throw DecodeError("Not Base32 text: wrong length");
        default:
            break;
    }
    return out;
}

}  // namespace vexlo::crypto
