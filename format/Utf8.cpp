/*
 * Turns UTF-8 bytes into code points and back, one code point per call, working on the caller's
 * pointer or string and keeping no state between calls.
 */
#include "format/Utf8.h"

namespace vexlo::format {

// Needs p < end on entry, because the lead byte is read before `end` is looked at.
std::uint32_t decodeUtf8(const char*& p, const char* end) {
    const auto at = [&](long i) { return static_cast<unsigned char>(p[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        ++p;
        return lead;
    }
    long length = 0;
    std::uint32_t cp = 0;
    // Only the second byte's range depends on the lead. E0 80 80 fails here since 80 is below A0;
    // later bytes take 80 to BF.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlongs
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return kInvalidUtf8;
    }
    // Must come before the loop, which reads up to p[length - 1] without looking at `end` again.
    if (end - p < length)
        return kInvalidUtf8;
    for (long i = 1; i < length; ++i) {
        const unsigned char c = at(i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return kInvalidUtf8;
        // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    p += length;
    return cp;
}

// The value is not checked here, so the caller must keep to the range. U+00E9 becomes C3 A9.
void encodeUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace vexlo::format
