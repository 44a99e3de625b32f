#pragma once
// Form encoding of texts that go inside the Noren request JSON (trading symbols, search texts).

#include <string>
#include <string_view>

namespace vexlo::format {

// The text's UTF-8 bytes with a blank as "+", letters, digits and "_", ".", "-", "~" kept, and
// every other byte as "%" and two upper-case hexadecimal digits, as Python's quote_plus(text,
// safe=""): "M&M 24JAN" gives "M%26M+24JAN".
std::string formEncode(std::string_view text);
// The same with a blank as "%20", for a path segment or a query value of a URL.
std::string percentEncode(std::string_view text);

// The reverse, as the paper broker reads such a text: "+" is a blank, "%" and two hexadecimal
// digits (either case) a byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string formDecode(std::string_view text);

}  // namespace vexlo::format
