#pragma once
// The Shoonya broker's gateway: the Noren API with the QuickAuth sign-in, zipped contract files
// and the broker's index names.

#include "brokers/noren/NorenApi.h"

namespace vexlo {

class Shoonya : public NorenApi {
  public:
    // Endpoints, CA file and deadlines from the settings; makes no request.
    explicit Shoonya(const Settings& settings = Settings::defaults());

    // `password` is the SHA-256 digest of the account password, `twoFA` the current TOTP code,
    // `api_secret` the app's API key. The broker's reply; on refusal with "login": false.
    LoginResult login(const std::string& userid, const std::string& password,
                      const std::string& twoFA, const std::string& vendor_code,
                      const std::string& api_secret, const std::string& imei);

    void get_contract_master(const std::string& exchange) override;
    LookupResult get_instrument_by_symbol(const std::string& exchange,
                                          const std::string& symbol) override;

  protected:
    const std::string& derivativeSymbol(const std::string& symbol) const override;
};

}  // namespace vexlo
