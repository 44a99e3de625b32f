// Date reader: any text is a date or a DateError; a date read writes as an ISO text that reads
// back as the same date. Epoch seconds from the input's first bytes convert or throw DateError.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "format/Dates.h"

using namespace vexlo::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const CivilDate date = parseExpiryDate(text);
        const std::string iso = isoDate(date);
        if (parseIsoDate(iso) != date || expiryToIso(iso) != iso)
            std::abort();
        if (parseExpiryDate(dayMonthYearDate(date)) != date)
            std::abort();
        if (dayFolderName(date).size() != 9)
            std::abort();
    } catch (const DateError&) {
    }
    try {
        (void)parseIsoDate(text);
    } catch (const DateError&) {
    }
    if (size >= 8) {
        std::int64_t seconds = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        try {
            const DateTime ist = indiaTime(seconds);
            if (ist.hour > 23 || ist.minute > 59 || ist.second > 59)
                std::abort();
            (void)clockText(ist);
            (void)localTime(seconds);
        } catch (const DateError&) {
        }
    }
    return 0;
}
