#pragma once
// The Flattrade broker's gateway: the Noren API with a sign-in through the broker's
// authorisation API (a one-time code exchanged for the API token), plain CSV contract files and
// the broker's index names.

#include <optional>
#include <string>

#include "brokers/noren/NorenApi.h"

namespace vexlo {

class Flattrade : public NorenApi {
  public:
    // Endpoints, CA file and deadlines from the settings; makes no request.
    explicit Flattrade(const Settings& settings = Settings::defaults());

    // `password` is the SHA-256 digest of the account password, `totp` the current TOTP code.
    // The token reply; on refusal with "login": false and the broker's emsg or "Error in
    // login, please try again...". Neither the secret, the code nor the token is logged.
    LoginResult login(const std::string& userid, const std::string& password,
                      const std::string& totp, const std::string& api_key,
                      const std::string& api_secret);

    // Step one: the authorisation code, or nullopt.
    std::optional<std::string> get_authcode(const std::string& userid, const std::string& pwd,
                                            const std::string& api_key, const std::string& totp);
    // Step two: the token reply, or nullopt when the service did not answer 200 with JSON.
    std::optional<Json> get_apitoken(const std::string& code, const std::string& api_key,
                                     const std::string& api_secret);

    void get_contract_master(const std::string& exchange) override;
    LookupResult get_instrument_by_symbol(const std::string& exchange,
                                          const std::string& symbol) override;

  private:
    std::string authBase_, origin_;
};

namespace flattrade {

// The first value of the query parameter `name` of `url`, decoded; nullopt when absent.
std::optional<std::string> queryParameter(const std::string& url, const std::string& name);

}  // namespace flattrade

}  // namespace vexlo
