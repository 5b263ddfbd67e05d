// The frozen outputs: digests of verified encoder output for five inputs and
// five presets. Any change to the parse, the code construction or the block
// choice changes one of them; if that change is intended, the new output must
// be verified before the digests are renewed. The Linux tests and the Windows
// console test check them alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deflate_test_util.h"

namespace quarvel::test {

struct FrozenInput {
    const char* name;
    std::string bytes;
};

inline std::vector<FrozenInput> FrozenInputs() {
    return {
        {"mixed", Mixed(1 << 20, 1001)},
        {"text", Text(300000, 1002)},
        {"xml", Xml(300000, 1003)},
        {"noise", RandomBytes(70000, 1004)},
        {"zeros", std::string(100000, '\0')},
    };
}

// The presets, as the zip writer selects them (Preset()).
constexpr char kFrozenPresets[] = {'n', 'x', 'f', 's', '0'};

// By input, then by preset.
constexpr std::uint64_t kFrozenDigests[5][5] = {
    {0x288f6dc1f6dba73eull, 0xa264dafad0055c18ull, 0xb86e4d001ba0e577ull, 0xc20c380965b2da80ull, 0xf3af3a30971a7560ull},
    {0x2362f8f4f656b4baull, 0x73cd151a3963bcc1ull, 0x91be2f2680d3ad26ull, 0x7231868cfd72219eull, 0xbda3447e9f1a66cfull},
    {0x9a9e50150c46da9dull, 0x4eca3267d03fb9ddull, 0x866c0c56abe6f1b8ull, 0x32f6ee850b4d3f95ull, 0x7b21c6a59fe4c8a7ull},
    {0xacb5ec84c8338dc3ull, 0xacb5ec84c8338dc3ull, 0xacb5ec84c8338dc3ull, 0xacb5ec84c8338dc3ull, 0xf169b99f61fbf39ull},
    {0x5361351a583e6942ull, 0x5361351a583e6942ull, 0x5361351a583e6942ull, 0x5361351a583e6942ull, 0x9d727844f30c5eb0ull},
};

// FNV-1a, 64 bits, of the encoder's output.
inline std::uint64_t Digest(const std::string& s) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

}  // namespace quarvel::test
