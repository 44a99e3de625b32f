#pragma once
// The one exception type for failures of the transport itself: a deadline that passed, a refused
// or reset connection, a name that does not resolve, a TLS failure. A reply with any HTTP status
// is not a transport failure. The text says what was tried, to which address and why; it never
// holds a request body or a URL's query, which may carry secrets.

#include <stdexcept>
#include <string>

namespace vexlo::net {

class TransportError : public std::runtime_error {
  public:
    enum class Kind { Timeout, Refused, Resolve, Tls, Io, Other };

    TransportError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// `url` without its query, fragment and user information, for error texts and logs.
std::string redactUrl(const std::string& url);

}  // namespace vexlo::net
