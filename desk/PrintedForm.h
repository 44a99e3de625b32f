#pragma once
// Values in the form the program prints them in its log lines: Python's printed form of a
// mapping, a list or an instrument record ({'t': 'tk', 'lp': '101.5'}, Instrument(...)).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brokers/Instrument.h"

namespace vexlo {

std::string printedForm(const nlohmann::ordered_json& value);
std::string printedForm(const Instrument& instrument);
std::string printedForm(const std::vector<Instrument>& instruments);

}  // namespace vexlo
