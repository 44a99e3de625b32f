/*
 * Strips a URL to scheme, host, port and path so it can be shown.
 */
#include "net/TransportError.h"

namespace vexlo::net {

std::string redactUrl(const std::string& url) {
    std::string out = url.substr(0, url.find_first_of("?#"));
    const auto scheme = out.find("://");
    const auto authorityStart = scheme == std::string::npos ? 0 : scheme + 3;
    const auto authorityEnd = out.find('/', authorityStart);
    // Looks no further than the authority, so an @ in the path is kept.
    const auto at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at != std::string::npos && at >= authorityStart) {
        out.erase(authorityStart, at + 1 - authorityStart);
    }
    return out;
}

}  // namespace vexlo::net
