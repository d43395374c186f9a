// Scan bits written most significant first, with byte stuffing, padded
// with ones: the codes of the built-in tables by category or AC index.
#pragma once
#include <cstdint>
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

}  // namespace glimpy_test
