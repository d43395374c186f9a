// Scan bits written most significant first, with byte stuffing, padded
// with ones: the codes of the built-in tables by category or AC index.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "jpeg/huffman_tables.h"

namespace glimpy_test {

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void Put(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++n == 8) {
                bytes.push_back(static_cast<uint8_t>(acc));
                if (acc == 0xFF) bytes.push_back(0);
                acc = 0;
                n = 0;
            }
        }
    }
    void Dc(const glimpy::TableSet& t, int cat) { Put(t.dcCodeWords[cat], t.dcCodeLengths[cat]); }
    void Ac(const glimpy::TableSet& t, int index) {
        Put(t.acCodeWords[index], t.acCodeLengths[index]);
    }
    // Pads the last byte with ones.
    void Pad() {
        while (n != 0) Put(1, 1);
    }
    std::vector<uint8_t> Finish() {
        Pad();
        return bytes;
    }
};

// A valid scan of `mcus` random MCUs, ending FF D9: every DC category, AC
// sizes up to `maxSize` (at most 10), long runs with ZRL codes, blocks that
// end on coefficient 63 without an end of block, and a restart marker
// after padding every `interval` MCUs (0: none).
inline std::vector<uint8_t> RandomValidScan(std::mt19937& rng, uint32_t mcus, uint32_t interval,
                                            uint32_t maxSize) {
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    BitWriter w;
    uint32_t marker = 0;
    for (uint32_t m = 0; m < mcus; ++m) {
        for (int b = 0; b < 4; ++b) {
            const glimpy::TableSet& t =
                b < 2 ? glimpy::kLuminanceInitial : glimpy::kChrominanceInitial;
            uint32_t cat = below(12);
            w.Dc(t, int(cat));
            if (cat) w.Put(below(1u << cat), int(cat));
            uint32_t k = 1, run = 0;
            uint32_t density = 1 + below(8);
            while (k <= 63) {
                if (below(10) >= density && k < 63) {  // a zero
                    ++run;
                    ++k;
                    continue;
                }
                uint32_t size = 1 + below(maxSize);
                while (run >= 16) {
                    w.Ac(t, 15);
                    run -= 16;
                }
                w.Ac(t, int(16 * size + run));
                w.Put(below(1u << size), int(size));
                run = 0;
                ++k;
                if (below(16) == 0) break;
            }
            if (k <= 63) w.Ac(t, 0);
        }
        if (interval && (m + 1) % interval == 0 && m + 1 < mcus) {
            w.Pad();
            w.bytes.push_back(0xFF);
            w.bytes.push_back(static_cast<uint8_t>(0xD0 + (marker++ & 7)));
        }
    }
    std::vector<uint8_t> scan = w.Finish();
    scan.insert(scan.end(), {0xFF, 0xD9});
    return scan;
}

}  // namespace glimpy_test
