/*
 * Checks time-based one-time codes against the reference vectors, at the edges of the 30-second
 * step, against the running clock and with bad input. Most tests pass a fixed time through at(),
 * so their results do not depend on when they run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "crypto/CryptoError.h"
#include "crypto/Totp.h"

using namespace vexlo::crypto;
using Clock = std::chrono::system_clock;

namespace {
// The SHA1 seed of the reference vectors, "12345678901234567890", in Base32.
const std::string kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Seconds precision: the last reference time lies beyond what nanosecond time points hold.
std::chrono::sys_seconds at(long long unixSeconds) {
    return std::chrono::sys_seconds(std::chrono::seconds(unixSeconds));
}
}  // namespace

TEST(Totp, MatchesTheReferenceSha1Vectors) {
    struct Case {
        long long time;
        std::string eight;
    };
    const Case cases[] = {{59, "94287082"},         {1111111109, "07081804"},
                          {1111111111, "14050471"}, {1234567890, "89005924"},
                          {2000000000, "69279037"}, {20000000000, "65353130"}};
    for (const auto& c : cases) {
        EXPECT_EQ(totp(kSecret, at(c.time), 8), c.eight) << c.time;
        // A shorter code is the end of the longer one, since both are the same number reduced by a
        // power of ten: 94287082 gives 287082.
        EXPECT_EQ(totp(kSecret, at(c.time)), c.eight.substr(2)) << c.time;
    }
}

TEST(Totp, CodesChangeOnlyAtThirtySecondSteps) {
    // 1111111080 is 30 times 37037036, so it opens a step; 1111111109 is that step's last second
    // and 1111111110 begins the next.
    EXPECT_EQ(totp(kSecret, at(1111111080)), totp(kSecret, at(1111111109)));
    EXPECT_NE(totp(kSecret, at(1111111109)), totp(kSecret, at(1111111110)));
    // A secret typed in lower case and in groups gives the same code.
    EXPECT_EQ(totp("gezd gnbv gy3t qojq gezd gnbv gy3t qojq", at(59)), "287082");
    // A fine-grained clock reading falls in the step of its whole second.
    EXPECT_EQ(totp(kSecret, Clock::time_point(at(1111111109)) + std::chrono::milliseconds(999)),
              totp(kSecret, at(1111111109)));
}

TEST(Totp, NowUsesTheSystemClock) {
    const auto before = Clock::now();
    const std::string code = totpNow(kSecret);
    const auto after = Clock::now();
    // A step may end between the clock readings, so the code may belong to either of them.
    EXPECT_TRUE(code == totp(kSecret, before) || code == totp(kSecret, after)) << code;
    EXPECT_EQ(code.size(), 6u);
}

TEST(Totp, BadSecretsAndArgumentsAreClearErrors) {
    // Blanks are skipped in a secret, so one made only of blanks is as empty as "" and must be
    // refused too.
    const char* secrets[] = {"", "   ", "NOT-BASE32-1", "GEZDGNBVGY3TQOJQ!", "GEZ"};
    for (const char* secret : secrets)
        EXPECT_THROW(totp(secret, at(59)), DecodeError) << secret;
    // The message has to say which input was wrong without repeating it, since error texts tend to
    // end up in logs.
    try {
        totp("S3CR3T01", at(59));
        FAIL() << "expected a DecodeError";
    } catch (const DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("TOTP secret"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("S3CR3T01"), std::string::npos) << "leaks the secret";
    }
    // A time before 1970 and a digit count of 0 or 10 are errors of the caller, reported as
    // invalid_argument and not as DecodeError.
    EXPECT_THROW(totp(kSecret, at(-1)), std::invalid_argument);
    EXPECT_THROW(totp(kSecret, at(59), 0), std::invalid_argument);
    EXPECT_THROW(totp(kSecret, at(59), 10), std::invalid_argument);
}
