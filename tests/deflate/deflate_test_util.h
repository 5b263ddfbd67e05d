// Shared helpers of the deflate tests: seeded inputs, settings as the zip
// writer makes them, and a recorder of the blocks the encoder writes. They
// need neither a test framework nor zlib (zlib_inflate.h has the inflater).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/deflate_encoder.h"

namespace quarvel::test {

// xorshift64*: a fixed sequence on every platform.
class Rng {
public:
    // The + 1 keeps seed 0 from giving state 0, which the shifts and xors in Next() map to 0
    // again, so that every draw would be 0.
    explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1, from the upper half of the draw. n is the divisor and must not be 0.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>((Next() >> 32) % n); }

private:
    std::uint64_t state_;
};

// Takes one draw per byte and keeps its top 8 bits, so for one seed a shorter result is a prefix
// of a longer one.
inline std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    Rng rng(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng.Next() >> 56);
    return s;
}

// Words from a small vocabulary with punctuation and line breaks.
inline std::string Text(std::size_t size, std::uint64_t seed) {
    static const char* const kWords[] = {
        "the",     "scene",  "material", "layer",   "texture", "of",      "and",   "package",  "vertex",
        "polygon", "light",  "a",        "to",      "colour",  "export",  "file",  "category", "with",
        "is",      "in",     "map",      "primitive", "blend", "snap",    "UV",    "castle",   "stone",
        "wall",    "tower",  "gate",     "when",    "every",   "which",   "host",  "archive",  "entry"};
    Rng rng(seed);
    std::string s;
    while (s.size() < size) {
        s += kWords[rng.Below(sizeof kWords / sizeof *kWords)];
        const std::uint32_t r = rng.Below(20);
        // Of the 20 values of r, one ends the sentence, one adds a comma and one adds a number
        // that joins the word without a space, as in "layer417 ". The other 17 add a plain space.
        s += r == 0 ? ".\n" : r == 1 ? ", " : r == 2 ? std::to_string(rng.Below(1000)) + " " : " ";
    }
    // The loop stops only after size is reached or passed, so the excess is cut here, perhaps
    // inside a word.
    s.resize(size);
    return s;
}

// Scene-like XML: nested elements with numeric attributes.
inline std::string Xml(std::size_t size, std::uint64_t seed) {
    Rng rng(seed);
    std::string s = "<scene version=\"1.6\">\n";
    int id = 1;
    while (s.size() < size) {
        s += "  <vertex id=\"" + std::to_string(id++) + "\" x=\"" + std::to_string(rng.Below(200)) + "." +
             std::to_string(rng.Below(100)) + "\" y=\"" + std::to_string(rng.Below(500)) + "\" z=\"-" +
             std::to_string(rng.Below(9000)) + "." + std::to_string(rng.Below(1000000)) + "\"/>\n";
        if (rng.Below(8) == 0)
            s += "  <material id=\"m" + std::to_string(rng.Below(40)) + "\" name=\"Stone " +
                 std::to_string(rng.Below(12)) + "\"><layer type=\"texture\" file=\"wall" +
                 std::to_string(rng.Below(30)) + ".bmp\"/></material>\n";
    }
    s.resize(size);
    return s;
}

// Stretches of text, noise, zeros and repeated records.
inline std::string Mixed(std::size_t size, std::uint64_t seed) {
    Rng rng(seed);
    std::string s;
    while (s.size() < size) {
        const std::size_t n = 1 + rng.Below(40000);
        switch (rng.Below(5)) {
            case 0: s += Text(n, rng.Next()); break;
            case 1: s += RandomBytes(n, rng.Next()); break;
            case 2: s += std::string(n, '\0'); break;
            case 3: s += Xml(n, rng.Next()); break;
            default: {
                const std::string record = RandomBytes(3 + rng.Below(60), rng.Next());
                // n does not set the length of this stretch. It only has to exceed the record's 3
                // to 62 bytes; otherwise nothing is added and the outer loop draws again. Copies
                // follow until size is reached or a 1 in 16 draw stops them.
                while (n > 0 && s.size() < size && record.size() < n) {
                    s += record;
                    if (rng.Below(16) == 0) break;
                }
            }
        }
    }
    s.resize(size);
    return s;
}

// Settings as the zip writer makes them: preset "0", then the letter.
inline TDeflateHelper Preset(char letter) {
    TDeflateHelper h;
    // Going through '0' matters for 'n': a new helper already has 'n', and choosing it again would
    // change nothing, leaving lengths 8 and 16 where the zip writer has 16 and 24.
    h.SetPresetLetter('0');
    if (letter != '0') h.SetPresetLetter(letter);
    return h;
}

// A null helper means the default settings. Otherwise the run stores its byte counts in the
// helper.
inline std::string Compress(const std::string& input, TDeflateHelper* helper, std::uint32_t* crc = nullptr,
                            TDfCodePath path = TDfCodePath::Best) {
    MemoryStream source(input);
    MemoryStream dest;
    const std::uint32_t c = DeflateOn(path, &source, &dest, helper);
    if (crc != nullptr) *crc = c;
    return dest.Bytes();
}

// A destination that takes only `room` bytes, then fewer than it is given.
class ShortStream : public MemoryStream {
public:
    explicit ShortStream(std::size_t room) : room_(room) {}
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t n = count < room_ ? count : room_;
        room_ -= n;
        return n == 0 ? 0 : MemoryStream::Write(buffer, n);
    }

private:
    std::size_t room_;
};

struct RecordedBlock {
    TDfBlockKind kind;
    bool final;
    std::vector<TDfToken> tokens;
};

class BlockRecorder : public TDfObserver {
public:
    // Copies the tokens, so the record does not depend on the caller's vector afterwards. Blocks
    // of a second run are added behind those of the first; use a new recorder for each run.
    void BlockWritten(TDfBlockKind kind, bool final, const std::vector<TDfToken>& tokens) override {
        blocks.push_back({kind, final, tokens});
    }
    std::vector<RecordedBlock> blocks;
};

// Length 0 marks a literal. The fields a token does not use are 0 here and in ReferenceParse, so
// whole tokens can be compared with ==.
inline TDfToken Lit(char c) { return {0, 0, static_cast<std::uint8_t>(c)}; }
inline TDfToken Match(int length, int distance) {
    return {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance), 0};
}

}  // namespace quarvel::test
