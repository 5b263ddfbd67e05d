/*
 * Tests the conversion between floats and their short decimal texts in both directions. For
 * writing, Reference works out the expected text with whole-number arithmetic in BigDecimal, so it
 * shares no floating-point rounding with FloatToStr, and the two are compared over chosen and
 * random bit patterns. For reading, tables list texts that TryStrToFloat must take or refuse, and
 * a last test sends the output of FloatToStr back through it. The random generators have fixed
 * seeds, so a failure can be repeated.
 */
#include "xml/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Copies the bytes because reading an integer through a float pointer would break the aliasing
// rules of the language.
float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An unsigned big integer in base 10^9, least significant limb first.
class BigDecimal {
public:
    // Leaves one or two limbs, so the list is not empty and Digits may use its last element. The
    // largest argument, 4294967295, becomes the limbs 294967295 and 4.
    explicit BigDecimal(std::uint32_t value) {
        limbs_.push_back(value % kBase);
        if (value >= kBase) limbs_.push_back(value / kBase);
    }
    void Multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            // A limb is below 10^9 and the factor and the carry are below 2^32, so the sum stays
            // under 2^63 and cannot overflow.
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product % kBase);
            carry = product / kBase;
        }
        // The carry can be more than 10^9, since a factor may reach 2^32 - 1; a single new limb
        // would not be enough then.
        while (carry) {
            limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
            carry /= kBase;
        }
    }
    std::string Digits() const {
        // The top limb is written as it is, and the lower ones are filled up to nine digits. The
        // limbs 5 and 1 give "1" and "000000005", that is 1000000005; without the zeros it would
        // read 15.
        std::string text = std::to_string(limbs_.back());
        // The test lowers i before the body uses it, so the unsigned index ends at 0 without
        // wrapping, and a single limb skips the loop.
        for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
            const std::string limb = std::to_string(limbs_[i]);
            text += std::string(9 - limb.size(), '0') + limb;
        }
        return text;
    }

private:
    static constexpr std::uint32_t kBase = 1000000000;
    std::vector<std::uint32_t> limbs_;
};

// The reference: the exact decimal expansion of the float's bits, rounded half
// up at the 7th significant digit, laid out as the format describes.
std::string Reference(std::uint32_t bits) {
    const bool negative = bits >> 31;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    std::uint32_t mantissa = bits & 0x7FFFFF;
    // An exponent of all ones marks infinity when the mantissa is zero and NaN otherwise. The sign
    // is kept in both cases.
    if (biased == 0xFF) return mantissa ? (negative ? "-NAN" : "NAN") : (negative ? "-INF" : "INF");
    if (biased == 0 && mantissa == 0) return "0";
    // Subnormal floats have the fixed exponent -149 and no hidden leading bit; for the others 150
    // is the bias 127 plus the 23 mantissa bits. For 1.5 the exponent is 127 - 150 = -23 and the
    // mantissa 12582912.
    int exponent2 = biased == 0 ? -149 : biased - 150;
    if (biased != 0) mantissa |= 0x800000;
    // value = mantissa * 2^exponent2 = digits * 10^shift
    BigDecimal number(mantissa);
    int shift = 0;
    // A positive exponent is worked off in powers of two that fit 32 bits. The largest one, 104,
    // takes the steps 29, 29, 29 and 17.
    for (; exponent2 > 0; exponent2 -= std::min(exponent2, 29)) number.Multiply(1u << std::min(exponent2, 29));
    // Halving is done as multiplying by 5 and moving the decimal point, because 2^-n = 5^n *
    // 10^-n, which keeps the number whole. Thirteen is the limit for a step: 5^13 is 1220703125,
    // and 5^14 no longer fits 32 bits.
    for (; exponent2 < 0; exponent2 += std::min(-exponent2, 13)) {
        const int n = std::min(-exponent2, 13);
        std::uint32_t power = 1;
        for (int i = 0; i < n; ++i) power *= 5;
        number.Multiply(power);
        shift -= n;
    }
    std::string digits = number.Digits();
    // For 1.5 the product has 24 digits and shift is -23, so e is 1.
    int e = static_cast<int>(digits.size()) + shift;  // value = 0.digits x 10^e
    if (digits.size() > 7) {
        // The expansion is exact, so the eighth digit alone decides. 12345665 keeps 1234566, sees
        // a 5 and becomes 1234567.
        const bool up = digits[7] >= '5';
        digits.resize(7);
        if (up) {
            int i = 6;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            // Seven nines have turned into zeros. The digits 99999995 become 1000000 with the
            // exponent one higher.
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                digits.resize(7);
                ++e;
            } else {
                ++digits[i];
            }
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int n = static_cast<int>(digits.size());
    std::string text = negative ? "-" : "";
    // Plain notation up to seven places before the point. With e = 3, "1" is filled up to "100"
    // and "123456" is split into "123.456".
    if (e >= 1 && e <= 7) {
        text += n <= e ? digits + std::string(e - n, '0') : digits.substr(0, e) + "." + digits.substr(e);
    } else if (e <= 0 && e >= -3) {
        // With e = -3 and the digit 1 this gives 0.0001; one decade lower the text changes to
        // 1E-5.
        text += "0." + std::string(-e, '0') + digits;
    } else {
        text += digits.substr(0, 1);
        if (n > 1) text += "." + digits.substr(1);
        // The exponent drops by one because the point now stands behind the first digit and not
        // before it.
        text += "E" + std::to_string(e - 1);
    }
    return text;
}

TEST(FloatToStr, Table) {
    const std::pair<float, const char*> cases[] = {
        {1.5f, "1.5"},          {100.0f, "100"},         {255.0f, "255"},        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.3333333"}, {0.0001f, "0.0001"}, {0.00001f, "1E-5"},     {1234567.0f, "1234567"},
        {12345678.0f, "1.234568E7"}, {-2.5f, "-2.5"},   {0.0f, "0"},             {-0.0f, "0"},
        {12345665.0f, "1.234567E7"}, {12345675.0f, "1.234568E7"}, {10000000.0f, "1E7"}, {9999999.0f, "9999999"},
        {16777215.0f, "1.677722E7"},    {0.001f, "0.001"},      {123.456f, "123.456"},  {1e-45f, "1.401298E-45"},
        {3.4028235e38f, "3.402823E38"}, {-1e20f, "-1E20"},  {0.5f, "0.5"},      {2.0f / 3.0f, "0.6666667"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << text;
    EXPECT_EQ(FloatToStr(std::numeric_limits<float>::infinity()), "INF");
    EXPECT_EQ(FloatToStr(-std::numeric_limits<float>::infinity()), "-INF");
    // The second NaN has its sign bit and a low mantissa bit set; of these, only the sign may show
    // in the text.
    EXPECT_EQ(FloatToStr(FromBits(0x7FC00000)), "NAN");
    EXPECT_EQ(FloatToStr(FromBits(0xFFC00001)), "-NAN");
}

// Against the exact reference: every exponent with edge mantissas, the values
// whose 8th digit is a 5 followed by nothing (where half-up and half-even part),
// the floats around every power of ten and around 9.9999995 x 10^k (where the
// decade of the first digit changes, by the value or by the rounding), and a
// large random sample of bit patterns.
TEST(FloatToStr, MatchesTheExactExpansion) {
    std::vector<std::uint32_t> patterns;
    for (int k = -45; k <= 38; ++k) {
        for (const double mantissa : {1.0, 9.9999995}) {
            const double value = mantissa * std::pow(10.0, k);
            // At k = 38 the larger value is beyond the greatest float, and converting it would be
            // undefined.
            if (value > std::numeric_limits<float>::max()) continue;
            const auto nearest = static_cast<float>(value);
            std::uint32_t bits;
            std::memcpy(&bits, &nearest, sizeof bits);
            for (int step = -2; step <= 2; ++step) {
                // Neighbouring positive floats have neighbouring bit patterns, so adding a step
                // walks from float to float. The signed 64-bit type lets the step below zero show
                // as negative instead of wrapping; zero and everything from infinity up is left
                // out.
                const std::int64_t neighbour = std::int64_t{bits} + step;
                if (neighbour > 0 && neighbour < 0x7F800000) patterns.push_back(static_cast<std::uint32_t>(neighbour));
            }
        }
    }
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
        for (std::uint32_t mantissa : {0u, 1u, 2u, 3u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu, 0x123456u}) {
            patterns.push_back(exponent << 23 | mantissa);
            patterns.push_back(0x80000000u | exponent << 23 | mantissa);
        }
    }
    for (std::uint32_t i = 10000000; i < 16777216; i += 10) {  // integers with 8 digits ending in 5 or 0
        float value = static_cast<float>(i + 5);
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        patterns.push_back(bits);
        if (i % 1000 == 0) {
            value = static_cast<float>(i + 5) / 1024.0f;  // exact ties at other decades
            std::memcpy(&bits, &value, sizeof bits);
            patterns.push_back(bits);
        }
    }
    std::mt19937 random(20261222);
    for (int i = 0; i < 300000; ++i) patterns.push_back(static_cast<std::uint32_t>(random()));

    int mismatches = 0;
    for (const std::uint32_t bits : patterns) {
        const std::string expected = Reference(bits);
        const std::string actual = FloatToStr(FromBits(bits));
        // The counter rises only on a difference, and every difference counts, but just the first
        // ten are printed.
        if (actual != expected && ++mismatches <= 10) {
            ADD_FAILURE() << std::hex << bits << ": " << actual << " instead of " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(TryStrToFloat, Forms) {
    // A value too small for a float is accepted as 0, while 1e39 below is refused as too large.
    // 16777217 lies halfway between two floats and goes to the even one, 16777216.
    const std::pair<const char*, float> accepted[] = {
        {"1.5e3", 1500.0f}, {"  -2.5  ", -2.5f}, {"+7", 7.0f}, {".5", 0.5f}, {"5.", 5.0f}, {"1E-5", 1e-5f},
        {"0", 0.0f},        {"1e+2", 100.0f},    {"3.4028235e38", 3.4028235e38f}, {"1e-50", 0.0f},
        {"0.1", 0.1f},      {"16777217", 16777216.0f}, {"000012", 12.0f},
        // Either side of the short decimal texts read by one division.
        {"16777216", 16777216.0f}, {"1677721.7", 1677721.7f}, {"0.0000000001", 1e-10f}, {"0.00000000001", 1e-11f},
        {"-0.0", -0.0f},    {"0.33333334", 0.33333334f}, {"8388607.5", 8388607.5f}, {"1.00000006", 1.00000006f},
        // Either side of the plain forms read in one pass (nine digits, a float-exact integer).
        {"-.5", -0.5f}, {"-0", -0.0f}, {"12345.6789", 12345.6789f}, {"123456789", 123456792.0f},
        {"-16777217", -16777216.0f}, {"0.000012345", 0.000012345f}, {"1234567.890", 1234567.875f},
    };
    for (const auto& [text, expected] : accepted) {
        // No row expects -1, so a call that reports success without storing a value is noticed.
        float value = -1;
        EXPECT_TRUE(TryStrToFloat(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
        // Zero and negative zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
    }
    // Blanks around a number are allowed but tabs are not, and the words for infinity and NaN are
    // refused.
    const char* rejected[] = {"", " ", "1,5", ".", "-", "e5", "1e", "1e+", "1.5x", "0x10", "inf", "nan", "1 2",
                              "\t1", "1\t", "--1", "1e39", "-1e39", "1.5.2", "-.", "5..", "1.-2", "-+1"};
    for (const char* text : rejected) {
        float value = 0;
        EXPECT_FALSE(TryStrToFloat(text, value)) << text;
    }
}

// What FloatToStr writes reads back as the nearest float to its text.
TEST(TryStrToFloat, ReadsWhatFloatToStrWrites) {
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const float value = FromBits(static_cast<std::uint32_t>(random()));
        // FloatToStr writes these as words that are not numbers to the reader.
        if (!std::isfinite(value)) continue;
        const std::string text = FloatToStr(value);
        float back = 0;
        ASSERT_TRUE(TryStrToFloat(text, back)) << text;
        // The texts are compared because seven digits do not identify a float: 16777215 is written
        // as 1.677722E7, which reads back as 16777220 and has the same text.
        EXPECT_EQ(FloatToStr(back), text);
    }
}

}  // namespace
}  // namespace quarvel
