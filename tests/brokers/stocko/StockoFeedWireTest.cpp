/*
 * Checks how binary feed frames become JSON messages with a route, and how lists of instruments
 * become subscription texts. Recorded frames go through decodeExact and are compared with the
 * entries of decoded.json, first by route name, then by value and by printed text. Other tests
 * damage a recorded frame, or build a compact one from numbers, to probe lengths, codes and price
 * scaling. The last test feeds one long-lived FrameDecoder a sequence of good and refused frames
 * and uses a fresh decode of the same bytes as its reference.
 */
#include "brokers/stocko/StockoFeedWire.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/JsonText.h"
#include "format/NumberText.h"
#include "tests/brokers/stocko/RecordedFrames.h"

using namespace vexlo;
using namespace vexlo::stocko;
using vexlo::stocko_test::decodedFrames;
using vexlo::stocko_test::recordedFrame;

namespace {

// The words must match the "route" strings in decoded.json letter for letter. The switch has no
// default, so a compiler that warns about unhandled enumerators can point at a route added later;
// until then such a route comes out as "?".
const char* routeName(FrameRoute route) {
    switch (route) {
        case FrameRoute::Subscription:
            return "subscription";
        case FrameRoute::Dpr:
            return "dpr";
        case FrameRoute::OpenInterest:
            return "open interest";
        case FrameRoute::MarketStatus:
            return "market status";
        case FrameRoute::ExchangeMessage:
            return "exchange message";
        case FrameRoute::Ignored:
            return "ignored";
    }
    return "?";
}

// Decodes from a buffer of exactly the frame's size, so that AddressSanitizer catches any read
// past the frame's end.
DecodedFrame decodeExact(const std::string& bytes) {
    // This copy dies on return, so the decoded result must own its text and not refer to the
    // frame's bytes.
    std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
    return decodeFrame(std::span<const std::uint8_t>(frame.data(), frame.size()));
}

// Appends the lowest `width` bytes of the value, most significant first. With width 4 the shifts
// are 24, 16, 8 and 0, so token 811 (0x32B) becomes 00 00 03 2B.
void putBigEndian(std::string& out, std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

// Builds a mode 2 frame: the mode byte, the exchange byte and five 4-byte fields, 22 bytes in all.
// The size has to stay exact, because the decoder refuses a compact frame that is one byte shorter
// or longer.
std::string compactFrame(std::uint8_t exchange, std::uint32_t token, std::uint32_t price) {
    std::string frame(1, char(2));
    frame += char(exchange);
    putBigEndian(frame, token, 4);
    putBigEndian(frame, price, 4);
    putBigEndian(frame, 0, 4);
    putBigEndian(frame, 1771837200, 4);
    putBigEndian(frame, 10, 4);
    return frame;
}

// Only the exchange and the token vary, since they are the two parts of an instrument that show up
// in the expected request texts.
Instrument option(std::string exchange, std::string token) {
    return Instrument{std::move(exchange),
                      std::move(token),
                      "NIFTY",
                      "NIFTY DEC 24500.0 CE",
                      "2026-12-29",
                      65,
                      "CE",
                      "24500.0"};
}

}  // namespace

TEST(StockoFrames, RecordedFramesOfEveryModeDecodeToTheExactValuesInFieldOrder) {
    // Kept in a variable because items() only refers to the object; looping over
    // decodedFrames().items() directly would walk a temporary that is already destroyed.
    const auto expected = decodedFrames();
    // Without the count, a decoded.json that lost entries would shorten the loop and still pass.
    ASSERT_EQ(expected.size(), 9u);
    for (const auto& [name, want] : expected.items()) {
        SCOPED_TRACE(name);
        const DecodedFrame got = decodeExact(recordedFrame(name));
        EXPECT_EQ(routeName(got.route), want["route"].get<std::string>());
        // JSON equality treats the integer 24800 and the real 24800.0 as equal, so this check
        // alone could not tell prices from counts.
        EXPECT_EQ(got.message, want["message"]);
        // The text form shows key order and that prices are real numbers ("24800.0", not
        // "24800") while counts stay whole.
        EXPECT_EQ(format::toJsonText(got.message), format::toJsonText(want["message"]));
    }
}

TEST(StockoFrames, EveryLengthFromEmptyToOnePastEachLayoutIsRefusedButTheExactOne) {
    const auto recorded = decodedFrames();
    for (const auto& [name, want] : recorded.items()) {
        const std::string frame = recordedFrame(name);
        // A frame of 22 bytes is tried at 0 to 23 bytes, and just the 22 may decode. The last step
        // adds a zero byte, so bytes left over count as an error too.
        for (std::size_t length = 0; length <= frame.size() + 1; ++length) {
            SCOPED_TRACE(name + ", " + std::to_string(length) + " bytes");
            const std::string cut =
                length <= frame.size() ? frame.substr(0, length) : frame + std::string(1, char(0));
            if (length == frame.size()) {
                EXPECT_NO_THROW(decodeExact(cut));
                continue;
            }
            try {
                decodeExact(cut);
                ADD_FAILURE() << "decoded";
            } catch (const FrameError& e) {
                // The error reports the length it was given. The mode is absent for an empty frame
                // alone, because there is then no first byte to read it from.
                EXPECT_EQ(e.length(), length);
                if (length == 0) {
                    EXPECT_FALSE(e.mode().has_value());
                } else {
                    EXPECT_EQ(e.mode(), std::uint8_t(frame[0]));
                    // The char is promoted to int before to_string, which gives the mode's number
                    // while the byte is below 128; above that it would turn negative where char is
                    // signed.
                    EXPECT_NE(std::string(e.what()).find("mode " + std::to_string(frame[0]) + ", " +
                                                         std::to_string(length) + " bytes"),
                              std::string::npos)
                        << e.what();
                }
            }
        }
    }
}

TEST(StockoFrames, LengthFieldsThatPointPastTheFrameAreRefused) {
    // Market status: a type of 6 bytes claimed as 65535; then a status claimed longer than left.
    std::string status = recordedFrame("market_status_nse");
    // Bytes 2 and 3 hold the length of the type, which fills bytes 4 to 9. The length of the
    // status therefore sits in bytes 10 and 11, with its text from byte 12 on.
    std::string longType = status;
    longType[2] = char(0xFF), longType[3] = char(0xFF);
    std::string longStatus = status;
    longStatus[10] = char(0x00), longStatus[11] = char(0x05);
    std::string message = recordedFrame("exchange_message_bse");
    std::string longMessage = message;
    // The true length is 30, the size of "Trading halted in SCRIP 500325". Both neighbours are
    // refused, so the fields have to use up the frame exactly.
    longMessage[3] = char(31);  // the text and the time stamp then end one byte early
    std::string shortMessage = message;
    shortMessage[3] = char(29);  // one byte of the text would be left over
    for (const std::string& frame : {longType, longStatus, longMessage, shortMessage}) {
        EXPECT_THROW(decodeExact(frame), FrameError) << format::toJsonText(Json(frame.size()));
    }
}

TEST(StockoFrames, UnknownModesAndExchangeCodesAreRefusedAndSpreadModesIgnored) {
    const std::string compact = recordedFrame("compact_nfo");
    // The rest of the frame is a valid compact one, so the first byte alone causes the refusal.
    // 255 is stored as a char and compared as std::uint8_t, which brings back the same number.
    for (int mode : {0, 11, 12, 127, 255}) {
        std::string frame = compact;
        frame[0] = char(mode);
        try {
            decodeExact(frame);
            ADD_FAILURE() << "mode " << mode << " decoded";
        } catch (const FrameError& e) {
            EXPECT_EQ(e.mode(), std::uint8_t(mode));
            EXPECT_NE(std::string(e.what()).find("no such mode"), std::string::npos);
        }
    }
    for (int code : {0, 5, 8, 255}) {
        std::string frame = compact;
        frame[1] = char(code);
        EXPECT_THROW(decodeExact(frame), FrameError) << "code " << code;
    }
    // Modes 5 and 6 are ignored at 1 byte, at the compact frame's size and at 90 bytes, so no
    // layout is checked for them. They give a null message instead of an error.
    for (const std::string& frame :
         {std::string(1, char(5)), std::string(1, char(6)), std::string("\x05") + compact.substr(1),
          std::string(90, '\x06')}) {
        const DecodedFrame got = decodeExact(frame);
        EXPECT_EQ(got.route, FrameRoute::Ignored);
        EXPECT_TRUE(got.message.is_null());
    }
}

TEST(StockoFrames, PricesReadBackAsTheirExactDecimalText) {
    // The desk shows a price as the shortest text of its number: dividing the broker's paise
    // must give 123.45 itself, never 123.45000000000002.
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 0; v < 20000; ++v)
        values.push_back(v);
    // The generator is seeded with a constant and its sequence is fixed by the C++ standard, so a
    // failing price comes back on the next run.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i)
        values.push_back(random());
    // The largest field value must give 42949672.95; read as a signed number it would be negative.
    values.push_back(0xFFFFFFFFu);
    for (std::uint32_t paise : values) {
        const double lp = decodeExact(compactFrame(2, 811, paise)).message["lp"].get<double>();
        // The expected text comes from integer arithmetic, free of the rounding under test. 12345
        // gives "123.45"; 12340 gives "123.40" and then "123.4"; 100 gives "1.00" and then "1.0",
        // since one zero at most is dropped.
        std::string want = std::to_string(paise / 100) + "." + std::to_string(paise % 100 / 10) +
                           std::to_string(paise % 10);
        if (want.back() == '0')
            want.pop_back();
        // ASSERT stops at the first wrong price, where EXPECT could report some forty thousand.
        ASSERT_EQ(format::pyRepr(lp), want) << paise;
    }
    // Ten-millionths on CDS.
    EXPECT_EQ(format::pyRepr(decodeExact(compactFrame(3, 1, 1)).message["lp"].get<double>()),
              "1e-07");
    EXPECT_EQ(
        format::pyRepr(decodeExact(compactFrame(3, 1, 4294967295u)).message["lp"].get<double>()),
        "429.4967295");
}

TEST(StockoFrames, TextThatIsNotUtf8KeepsEveryByteAndStillPrints) {
    std::string frame = recordedFrame("exchange_message_bse");
    frame[5] = char(0xE9);  // "Tr" becomes "T\xE9"
    const DecodedFrame got = decodeExact(frame);
    // The byte E9 becomes the character U+00E9, which is C3 A9 in UTF-8. The literal is split
    // because a hexadecimal escape takes in every hex digit after it, and the "ad" of "ading"
    // would be read as part of \xA9.
    EXPECT_EQ(got.message["message"],
              "T\xC3\xA9"
              "ading halted in SCRIP 500325");
    // By default dump() throws on a string that is not valid UTF-8, so the raw byte must not reach
    // the message.
    EXPECT_NO_THROW((void)got.message.dump());
}

TEST(StockoRequests, SubscriptionTextsForEachModeAndInstrumentOrder) {
    const std::vector<Instrument> one{option("NFO", "811")};
    EXPECT_EQ(subscriptionRequest(true, one, LiveFeedType::COMPACT),
              R"({"a": "subscribe", "v": [[2, 811]], "m": "compact_marketdata"})");
    // The pairs keep the order of the list, each exchange is replaced by its feed code, and the
    // tokens are written as numbers without quotes.
    const std::vector<Instrument> several{option("BFO", "861357"), option("NSE", "26000"),
                                          option("CDS", "1550")};
    EXPECT_EQ(subscriptionRequest(false, several, LiveFeedType::FULL_SNAPQUOTE),
              R"({"a": "unsubscribe", "v": [[7, 861357], [1, 26000], [3, 1550]], )"
              R"("m": "full_snapquote"})");
    // An empty list still gives a complete request with an empty "v".
    EXPECT_EQ(subscriptionRequest(true, {}, LiveFeedType::MARKET_DATA),
              R"({"a": "subscribe", "v": [], "m": "marketdata"})");
    EXPECT_EQ(modeName(LiveFeedType::SNAPQUOTE), "snapquote");
}

TEST(StockoRequests, InstrumentsAndModesTheFeedCannotAddressAreRefused) {
    // In turn: an exchange without a feed code, no token, a letter in the token, a sign, and
    // 4294967296, which is one more than 32 bits can hold.
    for (const Instrument& bad : {option("NCDEX", "811"), option("NFO", ""), option("NFO", "81a"),
                                  option("NFO", "-811"), option("NFO", "4294967296")}) {
        // The valid instrument comes first, so one bad entry must refuse the whole request and not
        // just be left out.
        EXPECT_THROW(subscriptionRequest(true, {option("NFO", "811"), bad}, LiveFeedType::COMPACT),
                     RequestError)
            << bad.exchange << " " << bad.token;
    }
    try {
        subscriptionRequest(true, {option("NFO", "811")}, static_cast<LiveFeedType>(2 + 5));
        FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Required parameter live_feed_type not of type LiveFeedType");
    }
}

TEST(StockoFrames, AStreamDecoderOverwritingItsMessagesLeavesNothingOfTheLastFrame) {
    // Frames of one mode with other values and other text lengths follow one another, with
    // refused frames between them.
    const auto recorded = decodedFrames();
    std::vector<std::string> names;
    for (const auto& item : recorded.items())
        names.push_back(item.key());
    // The two length bytes need the constructor with a count, because a literal that starts with a
    // zero byte would otherwise give an empty string. 00 06 matches the six letters of "Closed".
    std::string otherStatus = recordedFrame("market_status_nse");
    otherStatus = otherStatus.substr(0, 10) + std::string("\x00\x06", 2) + "Closed";
    std::vector<std::string> frames;
    for (int round = 0; round < 2; ++round)
        for (const auto& name : names) {
            frames.push_back(recordedFrame(name));
            // The same frame less its last byte is refused, which puts a failed decode before each
            // frame that follows.
            frames.push_back(frames.back().substr(0, frames.back().size() - 1));
        }
    frames.push_back(otherStatus);
    frames.push_back(recordedFrame("market_status_nse"));
    // Two compact frames of different exchanges in a row: the price scale of the first must not
    // carry over to the second.
    frames.push_back(recordedFrame("compact_cds"));
    frames.push_back(recordedFrame("compact_nfo"));

    FrameDecoder decoder;
    for (const std::string& frame : frames) {
        SCOPED_TRACE(format::toJsonText(Json(frame.size())));
        std::optional<DecodedFrame> fresh;
        try {
            fresh = decodeExact(frame);
        } catch (const FrameError&) {
        }
        if (!fresh) {
            EXPECT_THROW(decoder.decode(frame), FrameError);
            continue;
        }
        // Compared before the next call to decode, which may overwrite the message this refers to.
        const DecodedFrame& reused = decoder.decode(frame);
        EXPECT_EQ(reused.route, fresh->route);
        EXPECT_EQ(format::toJsonText(reused.message), format::toJsonText(fresh->message));
    }
}
