/*
 * Makes up one day's complete list of indices, shares, futures and options from fixed tables, and
 * answers lookups in it. The underlyings are filled first, because rows refer to them by position;
 * each row then passes through add(), which copies its texts into memory the universe owns. Once
 * the last row is in, two sorted lists of row numbers are made for the lookups by token and by
 * trading symbol. Nothing is random, so a day gives the same contracts and tokens in each run.
 * forDay() shares one finished universe per day among its callers.
 */
#include "paper/Contracts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <tuple>

#include "paper/Clock.h"

namespace vexlo::paper {

using namespace std::chrono;

namespace {

// One index with derivatives. The name starts the trading symbols of its futures and options,
// while listedName appears only on the cash row and optionSymbol only as the Symbol of options: a
// SENSEX option has Symbol BSXOPT but a trading symbol starting with SENSEX.
struct IndexSpec {
    const char* name;
    double spot;
    double volatility;
    int lot;
    double step;
    int freeze;
    const char* fo;
    const char* cash;
    const char* cashToken;
    const char* listedName;    // Symbol and TradingSymbol of the index row
    const char* optionSymbol;  // the file's Symbol of the options
    // Goes to the cash row only; futures and options keep the default of Listing.
    double tick;
};

// Levels of early 2026; lot sizes, freeze quantities and strike steps as the exchanges set them.
const IndexSpec kIndices[] = {
    {"NIFTY", 25800, 0.12, 65, 50, 1800, "NFO", "NSE", "26000", "Nifty 50", "NIFTY", 0.05},
    {"BANKNIFTY", 60000, 0.14, 30, 100, 600, "NFO", "NSE", "26009", "Nifty Bank", "BANKNIFTY",
     0.05},
    {"FINNIFTY", 27600, 0.13, 60, 50, 1800, "NFO", "NSE", "26037", "Nifty Fin Services", "FINNIFTY",
     0.05},
    {"MIDCPNIFTY", 13600, 0.16, 120, 25, 2800, "NFO", "NSE", "26074", "NIFTY MID SELECT",
     "MIDCPNIFTY", 0.05},
    {"SENSEX", 84000, 0.12, 20, 100, 1000, "BFO", "BSE", "1", "SENSEX", "BSXOPT", 0.01},
    {"BANKEX", 62000, 0.15, 30, 100, 900, "BFO", "BSE", "12", "BANKEX", "BKXOPT", 0.01},
};

// Other cash-segment indices of the real files, listed but without derivatives.
struct OtherIndex {
    const char* exchange;
    const char* token;
    const char* name;
};
const OtherIndex kOtherIndices[] = {
    {"NSE", "26017", "India VIX"},     {"NSE", "26008", "Nifty IT"},
    {"NSE", "26013", "Nifty Next 50"}, {"NSE", "26014", "Nifty Midcap 100"},
    {"BSE", "47", "SENSEX50"},
};

// The price sets the spot, the lot size and the strike step. A stock's place in the table sets its
// tokens and volatility, so a stock inserted in the middle changes those of all stocks after it.
struct StockSpec {
    const char* name;
    double price;
};

// Stocks of the F&O segment with rough prices.
const StockSpec kStocks[] = {
    {"RELIANCE", 1500},    {"TCS", 3100},        {"HDFCBANK", 990},     {"INFY", 1550},
    {"ICICIBANK", 1380},   {"HINDUNILVR", 2450}, {"ITC", 410},          {"SBIN", 960},
    {"BHARTIARTL", 2100},  {"KOTAKBANK", 2150},  {"LT", 4000},          {"AXISBANK", 1250},
    {"ASIANPAINT", 2900},  {"MARUTI", 16000},    {"TITAN", 3800},       {"SUNPHARMA", 1750},
    {"ULTRACEMCO", 11800}, {"BAJFINANCE", 1000}, {"WIPRO", 250},        {"NESTLEIND", 1250},
    {"ONGC", 245},         {"NTPC", 330},        {"POWERGRID", 270},    {"M&M", 3700},
    {"TMPV", 680},         {"TATASTEEL", 170},   {"JSWSTEEL", 1150},    {"ADANIENT", 2400},
    {"ADANIPORTS", 1500},  {"COALINDIA", 380},   {"HCLTECH", 1650},     {"TECHM", 1500},
    {"BAJAJFINSV", 2000},  {"GRASIM", 2800},     {"DRREDDY", 1250},     {"CIPLA", 1500},
    {"DIVISLAB", 6500},    {"EICHERMOT", 7000},  {"HEROMOTOCO", 5800},  {"BPCL", 360},
    {"BRITANNIA", 5900},   {"APOLLOHOSP", 7500}, {"INDUSINDBK", 850},   {"SHRIRAMFIN", 850},
    {"HDFCLIFE", 770},     {"SBILIFE", 2000},    {"TATACONSUM", 1150},  {"BAJAJ-AUTO", 9000},
    {"HINDALCO", 800},     {"UPL", 750},         {"ABB", 5300},         {"ABCAPITAL", 320},
    {"ALKEM", 5600},       {"AMBUJACEM", 560},   {"ANGELONE", 2500},    {"APLAPOLLO", 1750},
    {"ASHOKLEY", 150},     {"ASTRAL", 1450},     {"AUBANK", 900},       {"AUROPHARMA", 1200},
    {"BANDHANBNK", 165},   {"BANKBARODA", 280},  {"BEL", 410},          {"BHARATFORG", 1400},
    {"BHEL", 270},         {"BIOCON", 380},      {"BLUESTARCO", 1800},  {"BOSCHLTD", 38000},
    {"BSE", 2500},         {"CAMS", 3800},       {"CANBK", 140},        {"CDSL", 1600},
    {"CGPOWER", 700},      {"CHOLAFIN", 1650},   {"COFORGE", 1800},     {"COLPAL", 2200},
    {"CONCOR", 530},       {"CROMPTON", 290},    {"CUMMINSIND", 4200},  {"CYIENT", 1200},
    {"DABUR", 510},        {"DALBHARAT", 2200},  {"DELHIVERY", 450},    {"DIXON", 15000},
    {"DLF", 760},          {"ETERNAL", 300},     {"EXIDEIND", 390},     {"FEDERALBNK", 240},
    {"GAIL", 180},         {"GLENMARK", 1900},   {"GMRAIRPORT", 95},    {"GODREJCP", 1150},
    {"GODREJPROP", 2200},  {"HAL", 4700},        {"HAVELLS", 1500},     {"HDFCAMC", 5500},
    {"HFCL", 75},          {"HINDPETRO", 460},   {"HINDZINC", 490},     {"HUDCO", 230},
    {"ICICIGI", 1950},     {"ICICIPRULI", 600},  {"IDEA", 9},           {"IDFCFIRSTB", 80},
    {"IEX", 145},          {"IGL", 210},         {"INDHOTEL", 750},     {"INDIANB", 860},
    {"INDIGO", 5800},      {"INDUSTOWER", 410},  {"INOXWIND", 150},     {"IOC", 165},
    {"IRCTC", 700},        {"IREDA", 150},       {"IRFC", 120},         {"JINDALSTEL", 1050},
    {"JIOFIN", 300},       {"JUBLFOOD", 600},    {"KALYANKJIL", 500},   {"KAYNES", 6000},
    {"KEI", 4100},         {"KFINTECH", 1100},   {"KPITTECH", 1200},    {"LAURUSLABS", 1000},
    {"LICHSGFIN", 560},    {"LICI", 900},        {"LODHA", 1150},       {"LTF", 290},
    {"LTIM", 6000},        {"LUPIN", 2000},      {"M&MFIN", 360},       {"MANAPPURAM", 280},
    {"MANKIND", 2300},     {"MARICO", 720},      {"MAXHEALTH", 1100},   {"MAZDOCK", 2700},
    {"MCX", 10000},        {"MFSL", 1600},       {"MOTHERSON", 110},    {"MPHASIS", 2800},
    {"MUTHOOTFIN", 3600},  {"NATIONALUM", 240},  {"NAUKRI", 1350},      {"NBCC", 115},
    {"NCC", 210},          {"NHPC", 80},         {"NMDC", 75},          {"NUVAMA", 7000},
    {"NYKAA", 250},        {"OBEROIRLTY", 1700}, {"OFSS", 8500},        {"OIL", 430},
    {"PAGEIND", 42000},    {"PATANJALI", 600},   {"PAYTM", 1300},       {"PERSISTENT", 6000},
    {"PETRONET", 280},     {"PFC", 380},         {"PGEL", 600},         {"PHOENIXLTD", 1700},
    {"PIDILITIND", 1500},  {"PIIND", 3600},      {"PNB", 120},          {"PNBHOUSING", 900},
    {"POLICYBZR", 1800},   {"POLYCAB", 7500},    {"POWERINDIA", 19000}, {"PPLPHARMA", 200},
    {"PRESTIGE", 1650},    {"RBLBANK", 320},     {"RECLTD", 370},       {"RVNL", 320},
    {"SAIL", 130},         {"SAMMAANCAP", 160},  {"SBICARD", 890},      {"SHREECEM", 27000},
    {"SIEMENS", 3100},     {"SOLARINDS", 13500}, {"SONACOMS", 480},     {"SRF", 2900},
    {"SUPREMEIND", 3900},  {"SUZLON", 55},       {"SYNGENE", 650},      {"TATACHEM", 900},
    {"TATAELXSI", 5500},   {"TATAPOWER", 390},   {"TATATECH", 680},     {"TIINDIA", 3000},
    {"TITAGARH", 850},     {"TORNTPHARM", 3600}, {"TRENT", 4500},       {"TVSMOTOR", 3500},
    {"UNIONBANK", 150},    {"UNITDSPR", 1400},   {"UNOMINDA", 1250},    {"VBL", 470},
    {"VEDL", 520},         {"VOLTAS", 1350},     {"YESBANK", 22},       {"ZYDUSLIFE", 1000},
};

// Gap between strikes, wider for dearer stocks. Each bound belongs to the next band: 249 gives
// 2.5, but 250 gives 5.
double stockStep(double price) {
    if (price < 50)
        return 1;
    if (price < 100)
        return 1;
    if (price < 250)
        return 2.5;
    if (price < 500)
        return 5;
    if (price < 1000)
        return 10;
    if (price < 2500)
        return 20;
    if (price < 5000)
        return 50;
    if (price < 15000)
        return 100;
    return 250;
}

// Contract values of about Rs 15 lakh, in round numbers as the exchange fixes them.
int stockLot(double price) {
    // The raw share count is rounded to a multiple of a unit that depends on its size. A price of
    // 16000 gives 93.75 shares, unit 5, so 19 units or 95 shares; a price of 9 gives about 166667,
    // unit 1000, so 167000. The floor of 1 keeps a very high price from giving a lot of 0.
    double raw = 1500000.0 / price;
    double unit = raw >= 10000 ? 1000 : raw >= 1000 ? 25 : raw >= 100 ? 25 : raw >= 10 ? 5 : 1;
    return std::max(1, int(std::lround(raw / unit) * unit));
}

std::string twoDigits(unsigned v) {
    char t[4];
    // The remainder keeps the text to two characters, which with the terminator fit the buffer.
    std::snprintf(t, sizeof t, "%02u", v % 100);
    return t;
}

// "24FEB26"
std::string ddMmmYy(sys_days d) {
    year_month_day ymd(d);
    return twoDigits(unsigned(ymd.day())) + monthCode(unsigned(ymd.month())) +
           twoDigits(unsigned(int(ymd.year()) % 100));
}

// BSE weekly month letter: 1-9, O, N, D.
char bseMonthLetter(unsigned month) {
    return month <= 9 ? char('0' + month) : month == 10 ? 'O' : month == 11 ? 'N' : 'D';
}

std::string number(double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", v);
    return t;
}

std::string tickText(double tick) {
    // The tables use ticks of 0.01 and 0.05 only, and the bound between them avoids comparing
    // doubles for equality. A new tick size needs its own text here, or it would print as one of
    // these two.
    return tick < 0.02 ? "0.01" : "0.05";
}

}  // namespace

std::string strikeText(double strike) {
    char t[32];
    // Whole strikes print without a decimal point, "25800"; the steps of 2.5 also make halves,
    // which print as "252.5". The tolerance absorbs rounding errors of the division and
    // multiplication behind a strike.
    if (std::fabs(strike - std::round(strike)) < 1e-9) {
        std::snprintf(t, sizeof t, "%.0f", strike);
    } else {
        std::snprintf(t, sizeof t, "%g", strike);
    }
    return t;
}

// Goes by the calendar alone, without regard to holidays: the last Tuesday of February 2026 is the
// 24th.
sys_days lastWeekdayOfMonth(year_month ym, weekday wd) {
    return sys_days(year_month_weekday_last(ym.year(), ym.month(), weekday_last(wd)));
}

std::vector<sys_days> weeklyExpiries(sys_days day, weekday wd, int count) {
    std::vector<sys_days> out;
    // Subtracting weekdays wraps around the week and gives 0 to 6 days, so the first expiry is
    // never before the day and is the day itself when the weekday matches. From Wednesday 25
    // February 2026 to a Tuesday it is 6 days, 3 March.
    sys_days d = day + (wd - weekday(day));
    for (int i = 0; i < count; ++i) {
        out.push_back(d + weeks(i));
    }
    return out;
}

std::vector<sys_days> monthlyExpiries(sys_days day, weekday wd, int count) {
    std::vector<sys_days> out;
    year_month_day ymd(day);
    year_month ym(ymd.year(), ymd.month());
    while (int(out.size()) < count) {
        auto e = lastWeekdayOfMonth(ym, wd);
        // An expiry on the day itself still counts; one already past is skipped and the search
        // goes on. For Tuesdays from 25 February 2026, the 24th is gone and the three results are
        // 31 March, 28 April and 26 May.
        if (e >= day) {
            out.push_back(e);
        }
        // Adding a month to a year_month carries into the next year after December.
        ym += months(1);
    }
    return out;
}

namespace {
std::mutex gCacheMutex;
// Kept for the process: a day's contracts are immutable and take a moment to build.
std::map<sys_days, std::shared_ptr<const ContractUniverse>> gCache;
}  // namespace

std::shared_ptr<const ContractUniverse> ContractUniverse::forDay(sys_days day) {
    // Held while building, so a second caller for the same day waits for the result instead of
    // building it again. Should the build throw, the slot stays null and a later call starts
    // afresh.
    std::lock_guard lock(gCacheMutex);
    auto& slot = gCache[day];
    if (!slot) {
        slot = std::make_shared<const ContractUniverse>(day);
    }
    return slot;
}

// "NSE|26000", the form by which feed clients' subscriptions are keyed.
std::string Contract::key() const {
    std::string out;
    out.reserve(exchange.size() + 1 + token.size());
    out.append(exchange).append(1, '|').append(token);
    return out;
}

// A row as it is made, before its texts are kept in the universe.
struct ContractUniverse::Listing {
    std::string exchange;
    std::string token;
    int lotSize = 1;
    std::string symbol;
    std::string tradingSymbol;
    sys_days expiry{};
    std::string instrument;
    std::string optionType;
    double strike = 0;
    double tickSize = 0.05;
    std::string displayName;
    // Position in underlyings_, or -1 for a row tied to none, which a spot move in PriceScope then
    // never covers.
    int underlying = -1;
    int freezeQty = 0;
};

ContractUniverse::ContractUniverse(sys_days day) : day_(day) {
    build();
}

// Copies a text to the end of the current block and returns a view of the copy. The blocks are
// separate heap arrays, so views stay valid when textBlocks_ grows, and live as long as the
// universe. The copies have no terminating zero; their length is only in the view.
std::string_view ContractUniverse::keep(std::string_view text) {
    // Large enough that the blocks' own overhead does not count, small beside the whole.
    constexpr std::size_t kBlock = 256 * 1024;
    if (text.empty())
        return std::string_view("", 0);
    // A text is never split: if it does not fit, the rest of the block is left unused. One longer
    // than kBlock gets a block of its own size, after which the next text opens another.
    if (textBlocks_.empty() || blockUsed_ + text.size() > kBlock) {
        textBlocks_.push_back(std::make_unique<char[]>(std::max(kBlock, text.size())));
        blockUsed_ = 0;
    }
    char* at = textBlocks_.back().get() + blockUsed_;
    std::memcpy(at, text.data(), text.size());
    blockUsed_ += text.size();
    return {at, text.size()};
}

// Keeps one copy of a text that recurs over many rows, such as an exchange or an instrument.
std::string_view ContractUniverse::shared(std::string_view text) {
    auto it = sharedTexts_.find(text);
    if (it != sharedTexts_.end())
        return *it;
    const std::string_view kept = keep(text);
    // The set must hold the kept view, not the argument, which points into a Listing that is gone
    // soon after.
    sharedTexts_.insert(kept);
    return kept;
}

// Token, trading symbol and display name differ from row to row, so they skip the search for an
// earlier copy that the repeating texts go through.
void ContractUniverse::add(const Listing& row) {
    Contract c;
    c.exchange = shared(row.exchange);
    c.token = keep(row.token);
    c.symbol = shared(row.symbol);
    c.tradingSymbol = keep(row.tradingSymbol);
    c.instrument = shared(row.instrument);
    c.optionType = shared(row.optionType);
    c.displayName = keep(row.displayName);
    c.strike = row.strike;
    c.tickSize = row.tickSize;
    c.expiry = row.expiry;
    c.lotSize = row.lotSize;
    c.underlying = row.underlying;
    c.freezeQty = row.freezeQty;
    contracts_.push_back(c);
}

void ContractUniverse::build() {
    // About 103,000 rows; capacity never written to is never resident.
    contracts_.reserve(120000);
    // Cash segment first: the index rows and the shares.
    for (const auto& params : kIndices) {
        Underlying u;
        u.name = params.name;
        u.index = true;
        u.spot = params.spot;
        u.volatility = params.volatility;
        u.lotSize = params.lot;
        u.strikeStep = params.step;
        u.freezeQty = params.freeze;
        u.derivativesExchange = params.fo;
        u.cashExchange = params.cash;
        u.cashToken = params.cashToken;
        underlyings_.push_back(u);
    }
    int stockNo = 0;
    for (const auto& params : kStocks) {
        Underlying u;
        u.name = params.name;
        u.spot = params.price;
        // Runs from 0.24 to 0.35 by table position and starts over every twelve stocks.
        u.volatility = 0.24 + 0.01 * (stockNo % 12);
        u.lotSize = stockLot(params.price);
        u.strikeStep = stockStep(params.price);
        // An order may reach 40 lots: a price of 1500 means a lot of 1000 and a freeze quantity of
        // 40000.
        u.freezeQty = u.lotSize * 40;
        u.derivativesExchange = "NFO";
        u.cashExchange = "NSE";
        // Gives 1001, 1008, 1015 and so on, well below the NSE index tokens from 26000 up. Tokens
        // need to be unique only within an exchange, since lookups go by both.
        u.cashToken = std::to_string(1001 + 7 * stockNo);
        underlyings_.push_back(u);
        ++stockNo;
    }

    for (std::size_t i = 0; i < std::size(kIndices); ++i) {
        const auto& params = kIndices[i];
        Listing c;
        c.exchange = params.cash;
        c.token = params.cashToken;
        c.symbol = params.listedName;
        c.tradingSymbol = params.listedName;
        c.instrument = "UNDIND";
        c.tickSize = params.tick;
        c.displayName = params.listedName;
        // Holds because the indices were put into underlyings_ first and in table order.
        c.underlying = int(i);
        add(c);
    }
    // These rows keep underlying at -1, as no entry of underlyings_ stands for them.
    for (const auto& other : kOtherIndices) {
        Listing c;
        c.exchange = other.exchange;
        c.token = other.token;
        c.symbol = other.name;
        c.tradingSymbol = other.name;
        c.instrument = "UNDIND";
        // The table holds C strings; without the std::string this would compare addresses, not
        // text.
        c.tickSize = std::string(other.exchange) == "BSE" ? 0.01 : 0.05;
        c.displayName = other.name;
        add(c);
    }
    // Stocks follow the indices in underlyings_, so the loop starts behind them.
    for (std::size_t i = std::size(kIndices); i < underlyings_.size(); ++i) {
        const auto& u = underlyings_[i];
        Listing c;
        c.exchange = "NSE";
        c.token = u.cashToken;
        c.symbol = u.name;
        c.tradingSymbol = u.name + "-EQ";
        c.instrument = "EQ";
        c.displayName = u.name;
        c.underlying = int(i);
        add(c);
        // The BSE row starts as a copy of the NSE one, so everything that differs has to be set
        // again below. Its symbol has no "-EQ", and its tokens run 500001, 500012 and so on.
        Listing b = c;
        b.exchange = "BSE";
        b.token = std::to_string(500001 + 11 * (i - std::size(kIndices)));
        b.tradingSymbol = u.name;
        b.tickSize = 0.05;
        b.underlying = -1;  // BSE shares are listed only
        add(b);
    }

    // Derivatives.
    long nfoToken = 35001;
    // Both counters run on through all series below, so a token depends on everything made before
    // it on the same exchange. Adding a strike or an expiry shifts the later ones.
    long bfoToken = 825001;
    auto nextToken = [&](const std::string& exch) {
        return std::to_string(exch == "BFO" ? bfoToken++ : nfoToken++);
    };
    // Writes one expiry of one underlying: its future if asked for, then a call and a put at each
    // strike. With 80 strikes each side that is up to 161 strikes and 322 options. The monthly
    // flag only chooses the form of the names.
    auto addSeries = [&](int ui, const std::string& optionSymbol, const std::string& futSymbol,
                         sys_days expiry, bool monthly, int strikesEachSide, bool withFuture) {
        const auto& u = underlyings_[ui];
        const std::string& exch = u.derivativesExchange;
        year_month_day ymd(expiry);
        std::string mmm = monthCode(unsigned(ymd.month()));
        std::string yy = twoDigits(unsigned(int(ymd.year()) % 100));
        if (withFuture) {
            Listing f;
            f.exchange = exch;
            f.token = nextToken(exch);
            f.lotSize = u.lotSize;
            f.symbol = futSymbol;
            // The two exchanges name futures differently: "SENSEX26FEBFUT", where 26 is the year,
            // against "NIFTY24FEB26F", where 24 is the day.
            f.tradingSymbol =
                exch == "BFO" ? u.name + yy + mmm + "FUT" : u.name + ddMmmYy(expiry) + "F";
            f.expiry = expiry;
            f.instrument = u.index ? "FUTIDX" : "FUTSTK";
            f.optionType = "XX";
            f.displayName = u.name + " " + mmm + " FUT";
            f.underlying = ui;
            f.freezeQty = u.freezeQty;
            add(f);
        }
        // The strike nearest the spot, with halves rounded up: a spot of 2150 with step 20 is
        // 107.5 steps and gives 2160. The other strikes are counted from here, so all are
        // multiples of the step.
        double centre = std::round(u.spot / u.strikeStep) * u.strikeStep;
        for (int k = -strikesEachSide; k <= strikesEachSide; ++k) {
            double strike = centre + k * u.strikeStep;
            // Cheap stocks run out of room below: a spot of 9 with step 1 and 38 strikes each side
            // would start at -29, and only 1 to 47 are listed.
            if (strike <= 0) {
                continue;
            }
            std::string st = strikeText(strike);
            for (const char* side : {"CE", "PE"}) {
                Listing o;
                o.exchange = exch;
                o.token = nextToken(exch);
                o.lotSize = u.lotSize;
                o.symbol = optionSymbol;
                if (exch == "BFO") {
                    // A monthly option names year and month, "SENSEX26FEB84000CE". A weekly one
                    // needs the day as well, with the month as one character: 5 March 2026 gives
                    // "SENSEX2630584000CE".
                    o.tradingSymbol = monthly
                                          ? u.name + yy + mmm + st + side
                                          : u.name + yy + bseMonthLetter(unsigned(ymd.month())) +
                                                twoDigits(unsigned(ymd.day())) + st + side;
                    o.displayName = u.name + " " + ddMmmYy(expiry) + " " + st + " " + side + " ";
                } else {
                    // NFO symbols carry the full date and only the first letter of the side,
                    // "NIFTY24FEB26C25800", whether weekly or monthly. Here the monthly flag shows
                    // in the display name alone.
                    o.tradingSymbol = u.name + ddMmmYy(expiry) + side[0] + st;
                    o.displayName = u.name + " " + (monthly ? mmm : ddMmmYy(expiry)) + " " + st +
                                    " " + side + " ";
                }
                o.expiry = expiry;
                o.instrument = u.index ? "OPTIDX" : "OPTSTK";
                o.optionType = side;
                o.strike = strike;
                o.underlying = ui;
                o.freezeQty = u.freezeQty;
                add(o);
            }
        }
    };

    auto monthlySet = [](const std::vector<sys_days>& v) {
        return std::set<sys_days>(v.begin(), v.end());
    };
    for (std::size_t i = 0; i < std::size(kIndices); ++i) {
        const auto& params = kIndices[i];
        bool nse = std::string(params.fo) == "NFO";
        weekday wd = nse ? Tuesday : Thursday;
        auto monthlies = monthlyExpiries(day_, wd, 3);
        // A set, because a weekly expiry can fall on a monthly one and must be listed once, and
        // because it hands the dates out in ascending order.
        std::set<sys_days> all(monthlies.begin(), monthlies.end());
        auto months = monthlySet(monthlies);
        std::string name = params.name;
        if (name == "NIFTY" || name == "SENSEX") {
            for (auto d : weeklyExpiries(day_, wd, 5)) {
                all.insert(d);
            }
        }
        if (name == "NIFTY" || name == "BANKNIFTY") {
            // Quarterly contracts beyond the three serial months.
            year_month_day last(monthlies.back());
            year_month ym(last.year(), last.month());
            int added = 0;
            // The month moves on before it is tested, so the last serial month is not taken again.
            // With February, March and April 2026 as serial months, NIFTY gets June, September,
            // December and March 2027, and BANKNIFTY the first two.
            while (added < (name == "NIFTY" ? 4 : 2)) {
                // Spelled out in full because months is the local set of expiries here.
                ym += std::chrono::months(1);
                if (unsigned(ym.month()) % 3 == 0) {
                    auto e = lastWeekdayOfMonth(ym, wd);
                    all.insert(e);
                    // Counted as monthly for the names but not added to monthlies, so these
                    // expiries get options and no future.
                    months.insert(e);
                    ++added;
                }
            }
        }
        std::string futSymbol = params.name;
        for (auto e : all) {
            bool monthly = months.count(e) > 0;
            // Only the three serial months have a future.
            bool serial = std::find(monthlies.begin(), monthlies.end(), e) != monthlies.end();
            int each = name == "NIFTY" || name == "SENSEX" ? 80 : 60;
            addSeries(int(i), params.optionSymbol, futSymbol, e, monthly, each, serial);
        }
    }
    auto stockMonthlies = monthlyExpiries(day_, Tuesday, 3);
    for (std::size_t i = std::size(kIndices); i < underlyings_.size(); ++i) {
        for (auto e : stockMonthlies) {
            // Stocks have no weeklies: three monthly expiries, each with a future and up to 77
            // strikes.
            addSeries(int(i), underlyings_[i].name, underlyings_[i].name, e, true, 38, true);
        }
    }
    // Needed only while rows are added. The texts themselves stay in the blocks, so the contracts'
    // views remain valid.
    sharedTexts_ = {};

    // Sorts row numbers instead of rows, so contracts_ keeps its build order and both lists stay
    // small. The numbers are positions, so this has to follow the last add(). The sort is stable:
    // of rows with equal keys, the one built first comes first.
    auto ordered = [&](std::string_view Contract::*field) {
        std::vector<std::uint32_t> rows(contracts_.size());
        std::iota(rows.begin(), rows.end(), std::uint32_t(0));
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
            const Contract& x = contracts_[a];
            const Contract& y = contracts_[b];
            return std::tie(x.exchange, x.*field) < std::tie(y.exchange, y.*field);
        });
        return rows;
    };
    byKey_ = ordered(&Contract::token);
    bySymbol_ = ordered(&Contract::tradingSymbol);
}

const Contract* ContractUniverse::find(const std::vector<std::uint32_t>& index,
                                       std::string_view Contract::*field, std::string_view exchange,
                                       std::string_view text) const {
    // Refers to the arguments without copying them. The comparison below must use the same order
    // as the sort in build(), exchange first and then the field as text, or the binary search goes
    // astray.
    const auto key = std::tie(exchange, text);
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [&](std::uint32_t row, const decltype(key)& wanted) {
                                   const Contract& c = contracts_[row];
                                   return std::tie(c.exchange, c.*field) < wanted;
                               });
    if (it == index.end())
        return nullptr;
    const Contract& c = contracts_[*it];
    // The search stops at the first row not below the wanted one, which may be a neighbour: token
    // "26001" on NSE lands on "26008". Only an exact match counts.
    return c.exchange == exchange && c.*field == text ? &c : nullptr;
}

// Null when nothing matches. The pointer leads into contracts_ and is good only while the universe
// lives; PriceScope compares such addresses, so they must come from the same universe.
const Contract* ContractUniverse::byToken(std::string_view exchange, std::string_view token) const {
    return find(byKey_, &Contract::token, exchange, token);
}

const Contract* ContractUniverse::byTradingSymbol(std::string_view exchange,
                                                  std::string_view tsym) const {
    return find(bySymbol_, &Contract::tradingSymbol, exchange, tsym);
}

// Goes by the table names, so "SENSEX" is found and its option symbol "BSXOPT" is not; -1 when
// unknown.
int ContractUniverse::underlyingIndex(const std::string& name) const {
    for (std::size_t i = 0; i < underlyings_.size(); ++i) {
        if (underlyings_[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

const Underlying* ContractUniverse::underlying(const std::string& name) const {
    int i = underlyingIndex(name);
    return i < 0 ? nullptr : &underlyings_[i];
}

const Contract* ContractUniverse::spotContract(int underlying) const {
    // Lets a row's underlying be passed in unchecked, as -1 simply gives null.
    if (underlying < 0 || underlying >= int(underlyings_.size())) {
        return nullptr;
    }
    const auto& u = underlyings_[underlying];
    return byToken(u.cashExchange, u.cashToken);
}

// Walks all rows and returns them in build order; an exchange that is not listed gives an empty
// result.
std::vector<const Contract*> ContractUniverse::ofExchange(const std::string& exchange) const {
    std::vector<const Contract*> out;
    for (const auto& c : contracts_) {
        if (c.exchange == exchange) {
            out.push_back(&c);
        }
    }
    return out;
}

std::vector<sys_days> ContractUniverse::optionExpiries(const std::string& underlying) const {
    // An unknown name gives -1, which matches only cash rows that have no option type.
    int ui = underlyingIndex(underlying);
    // Many strikes share an expiry; the set leaves each date once, in ascending order.
    std::set<sys_days> out;
    for (const auto& c : contracts_) {
        if (c.underlying == ui && c.option()) {
            out.insert(c.expiry);
        }
    }
    return {out.begin(), out.end()};
}

// The text of an exchange's symbols file, header first, rows in build order. An exchange without
// rows gives the cash header alone.
std::string ContractUniverse::symbolsText(const std::string& exchange) const {
    bool derivatives = exchange == "NFO" || exchange == "BFO";
    std::string out;
    // Room for the whole text up front, so that it is not copied again and again as it grows.
    out.reserve(derivatives ? 10'000'000 : 64'000);
    out += derivatives ? "Exchange,Token,LotSize,Symbol,TradingSymbol,Expiry,Instrument,"
                         "OptionType,StrikePrice,TickSize,\n"
                       : "Exchange,Token,LotSize,Symbol,TradingSymbol,Instrument,TickSize,\n";
    for (const auto& c : contracts_) {
        if (c.exchange != exchange) {
            continue;
        }
        out += c.exchange;
        out += ',';
        out += c.token;
        out += ',';
        out += std::to_string(c.lotSize);
        out += ',';
        out += c.symbol;
        out += ',';
        out += c.tradingSymbol;
        out += ',';
        // The columns must follow the header chosen above: only derivatives have expiry, option
        // type and strike. On 24 February 2026 the first NFO row reads
        // "NFO,35001,65,NIFTY,NIFTY24FEB26F,24-FEB-2026,FUTIDX,XX,0.00,0.05,".
        if (derivatives) {
            out += brokerExpiry(c.expiry);
            out += ',';
            out += c.instrument;
            out += ',';
            out += c.optionType;
            out += ',';
            out += c.option() ? number(c.strike) : "0.00";
            out += ',';
        } else {
            out += c.instrument;
            out += ',';
        }
        out += tickText(c.tickSize);
        // The header ends in a comma too, so rows and header have the same number of fields.
        out += ",\n";
    }
    return out;
}

}  // namespace vexlo::paper
