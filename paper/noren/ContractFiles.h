#pragma once
// The contract files of a trading day, built on first request and kept for the process: the
// zipped text files of Shoonya and the plain CSV scrip masters of Flattrade.

#include <memory>
#include <mutex>
#include <string>

#include "paper/Contracts.h"

namespace vexlo::paper {

class ContractFiles {
  public:
    explicit ContractFiles(std::shared_ptr<const ContractUniverse> universe);

    // The ZIP bytes of "NFO_symbols.txt.zip" and the like; empty for an unknown name.
    std::shared_ptr<const std::string> archive(const std::string& fileName);
    // The CSV text of "Nfo_Index_Derivatives.csv", "NSE_Equity.csv" and the like; empty for an
    // unknown name.
    std::shared_ptr<const std::string> scripMaster(const std::string& fileName);

  private:
    std::shared_ptr<const ContractUniverse> universe_;
};

}  // namespace vexlo::paper
