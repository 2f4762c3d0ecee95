/*
 * Turns text into a QR code held as rows of modules. The text becomes a bit stream in the smallest
 * version that fits, is padded to full capacity, split into blocks with Reed-Solomon check bytes,
 * and interleaved into one codeword sequence. The matrix takes the fixed patterns first, because
 * they mark the modules that codewords and masks must leave alone, then the codewords, and last
 * the mask with the lowest penalty. The format bits are drawn again after masking, since they tell
 * a reader which mask to undo.
 */
#include "agent/qr_encode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace ostrel::agent {

namespace {

// Level L, by version (index 0 unused): error correction codewords per block, and blocks.
constexpr int kEccPerBlock[11] = {0, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18};
constexpr int kBlocks[11] = {0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4};
constexpr int kMaxVersion = 10;

// Counts the modules left for codewords once the fixed patterns, format and version bits are taken
// out of the square. Version 1 gives 208, exactly 26 codewords; version 2 gives 384 - 25 = 359,
// which is 44 codewords and 7 spare modules.
int rawDataModules(int version) {
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        result -= (25 * align - 10) * align - 55;
        if (version >= 7) result -= 36;
    }
    return result;
}

// The division rounds down, so spare modules do not count as data. Version 1 leaves 26 - 7 = 19
// bytes, version 10 leaves 346 - 18 * 4 = 274.
int dataCodewords(int version) {
    return rawDataModules(version) / 8 - kEccPerBlock[version] * kBlocks[version];
}

// Multiplies in GF(256), taking y from its highest bit down: z is doubled, reduced by 0x11d when
// it would outgrow a byte, and x is XORed in where the bit is set. 0x80 times 2 gives 0x100 ^
// 0x11d = 0x1d.
std::uint8_t gfMultiply(std::uint8_t x, std::uint8_t y) {
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11d);
        z ^= ((y >> i) & 1) * x;
    }
    return static_cast<std::uint8_t>(z);
}

// Multiplies up (x - 1)(x - 2)(x - 4)... with one factor per check byte, highest power first. The
// leading 1 is not stored, and rsRemainder counts on that. Degree 2 goes from {0, 1} over {1, 1}
// to {3, 2}, meaning x^2 + 3x + 2. The degree must be at least 1.
std::vector<std::uint8_t> rsDivisor(int degree) {
    std::vector<std::uint8_t> result(static_cast<std::size_t>(degree), 0);
    result.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < result.size(); ++j) {
            result[j] = gfMultiply(result[j], root);
            if (j + 1 < result.size()) result[j] ^= result[j + 1];
        }
        root = gfMultiply(root, 0x02);
    }
    return result;
}

// Long division with the remainder as a shift register: the byte shifted out, combined with the
// next data byte, says how many times the divisor is subtracted, which here is XOR.
std::vector<std::uint8_t> rsRemainder(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& divisor) {
    std::vector<std::uint8_t> result(divisor.size(), 0);
    for (const std::uint8_t b : data) {
        const std::uint8_t factor = b ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= gfMultiply(divisor[i], factor);
    }
    return result;
}

// Colours are in dark_, and function_ marks the modules that belong to fixed patterns. Patterns
// are written through set, which marks them; drawCodewords and applyMask change only unmarked
// modules.
class Matrix {
public:
    explicit Matrix(int version)
        : version_(version), size_(version * 4 + 17),
          dark_(static_cast<std::size_t>(size_ * size_), false),
          function_(static_cast<std::size_t>(size_ * size_), false) {}

    int size() const { return size_; }
    bool dark(int x, int y) const { return dark_[index(x, y)]; }

    void drawFunctionPatterns() {
        for (int i = 0; i < size_; ++i) {
            set(6, i, i % 2 == 0);
            set(i, 6, i % 2 == 0);
        }
        // The finders overwrite the ends of the timing lines, so they have to be drawn after them.
        drawFinder(3, 3);
        drawFinder(size_ - 4, 3);
        drawFinder(3, size_ - 4);
        const std::vector<int> align = alignmentPositions();
        const std::size_t n = align.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (!((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)))
                    drawAlignment(align[i], align[j]);
        // Mask 0 is a placeholder: this call reserves the format modules before the codewords are
        // placed.
        drawFormat(0);
        drawVersion();
    }

    void drawCodewords(const std::vector<std::uint8_t>& data) {
        std::size_t i = 0;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            // Column 6 is the vertical timing line, so the column pairs step over it: 8 and 7,
            // then 5 and 4.
            if (right == 6) right = 5;
            for (int vert = 0; vert < size_; ++vert) {
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    const bool upward = ((right + 1) & 2) == 0;
                    const int y = upward ? size_ - 1 - vert : vert;
                    // When the codewords run out, the spare modules stay light until the mask is
                    // applied.
                    if (!function_[index(x, y)] && i < data.size() * 8) {
                        dark_[index(x, y)] = ((data[i >> 3] >> (7 - (i & 7))) & 1) != 0;
                        ++i;
                    }
                }
            }
        }
    }

    // Inverting is its own undo, so a second call with the same mask removes it. Each matrix must
    // therefore be masked just once.
    void applyMask(int mask) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) {
                bool invert = false;
                switch (mask) {
                case 0: invert = (x + y) % 2 == 0; break;
                case 1: invert = y % 2 == 0; break;
                case 2: invert = x % 3 == 0; break;
                case 3: invert = (x + y) % 3 == 0; break;
                case 4: invert = (x / 3 + y / 2) % 2 == 0; break;
                case 5: invert = x * y % 2 + x * y % 3 == 0; break;
                case 6: invert = (x * y % 2 + x * y % 3) % 2 == 0; break;
                default: invert = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
                }
                if (!function_[index(x, y)] && invert) dark_[index(x, y)] = !dark_[index(x, y)];
            }
        }
    }

    void drawFormat(int mask) {
        const int data = (1 << 3) | mask;  // level L
        int rem = data;
        // Appends the 10-bit BCH remainder to the 5 data bits. Mask 0 gives 0x23d6, and after the
        // XOR 0x77c4. Both copies below carry the same 15 bits.
        for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
        const int bits = ((data << 10) | rem) ^ 0x5412;
        const auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i) set(8, i, bit(i));
        set(8, 7, bit(6));
        set(8, 8, bit(7));
        set(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) set(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) set(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) set(8, size_ - 15 + i, bit(i));
        set(8, size_ - 8, true);
    }

    // Runs of five or more, 2×2 blocks and the balance of dark and light (the finder-like
    // rule is left out: any mask reads, this only picks a clean one).
    long penalty() const {
        long result = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (int a = 0; a < size_; ++a) {
                int run = 0;
                bool colour = false;
                for (int b = 0; b < size_; ++b) {
                    const bool d = pass == 0 ? dark(b, a) : dark(a, b);
                    if (b > 0 && d == colour) {
                        ++run;
                        if (run == 5) result += 3;
                        else if (run > 5) ++result;
                    } else {
                        colour = d;
                        run = 1;
                    }
                }
            }
        }
        for (int y = 0; y + 1 < size_; ++y)
            for (int x = 0; x + 1 < size_; ++x) {
                const bool c = dark(x, y);
                if (c == dark(x + 1, y) && c == dark(x, y + 1) && c == dark(x + 1, y + 1)) result += 3;
            }
        const long total = static_cast<long>(size_) * size_;
        const long darkCount = std::count(dark_.begin(), dark_.end(), true);
        // Ten points for each further 5 percent away from an even balance. With 265 dark of 441,
        // the difference 890 / 441 rounds up to 3, so k is 2 and adds 20.
        const long k = (std::labs(darkCount * 20 - total * 10) + total - 1) / total - 1;
        return result + std::max(0L, k) * 10;
    }

private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * size_ + x); }

    void set(int x, int y, bool isDark) {
        dark_[index(x, y)] = isDark;
        function_[index(x, y)] = true;
    }

    void drawFinder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                // Rings around the centre: 0, 1 and 3 are dark, 2 is light, and 4 is the light
                // separator, which partly falls outside the matrix and is clipped.
                const int distance = std::max(std::abs(dx), std::abs(dy));
                const int x = cx + dx, y = cy + dy;
                if (x >= 0 && x < size_ && y >= 0 && y < size_) set(x, y, distance != 2 && distance != 4);
            }
    }

    void drawAlignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    std::vector<int> alignmentPositions() const {
        if (version_ == 1) return {};
        const int count = version_ / 7 + 2;
        // Spacing is forced to an even number, and positions are laid from the far edge back; the
        // first is fixed at 6. Version 7 gives 70 / 8 * 2 = 16, so 6, 22 and 38.
        const int step = (version_ * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
        std::vector<int> result;
        for (int i = 0, pos = size_ - 7; i < count - 1; ++i, pos -= step) result.insert(result.begin(), pos);
        result.insert(result.begin(), 6);
        return result;
    }

    void drawVersion() {
        if (version_ < 7) return;
        int rem = version_;
        // The 12-bit remainder protects the version number, and both copies are mirror images
        // across the diagonal. Version 7 gives 0x7c94.
        for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1f25);
        const long bits = (static_cast<long>(version_) << 12) | rem;
        for (int i = 0; i < 18; ++i) {
            const bool bit = ((bits >> i) & 1) != 0;
            const int a = size_ - 11 + i % 3, b = i / 3;
            set(a, b, bit);
            set(b, a, bit);
        }
    }

    int version_;
    int size_;
    std::vector<bool> dark_;
    std::vector<bool> function_;
};

}  // namespace

std::vector<std::vector<bool>> encodeQr(std::string_view text) {
    // Tried upwards because the length field grows with the version. 17 bytes need 148 of version
    // 1's 152 bits; 18 need 156 and move to version 2. The bound is tested first, so the tables
    // are not read past their end.
    int version = 1;
    // Mode (4 bits) and length (8 bits up to version 9, 16 from 10 on) before the bytes.
    const auto bitsNeeded = [&](int v) { return 4 + (v < 10 ? 8 : 16) + static_cast<int>(text.size()) * 8; };
    while (version <= kMaxVersion && bitsNeeded(version) > dataCodewords(version) * 8) ++version;
    if (version > kMaxVersion) return {};

    std::vector<bool> bits;
    const auto append = [&](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
    };
    append(0x4, 4);
    append(static_cast<unsigned>(text.size()), version < 10 ? 8 : 16);
    for (const char c : text) append(static_cast<unsigned char>(c), 8);
    const int capacity = dataCodewords(version) * 8;
    // The header is 12 or 20 bits, so the four terminator bits complete the last byte; the loop
    // below needs whole bytes.
    append(0, std::min(4, capacity - static_cast<int>(bits.size())));
    append(0, static_cast<int>((8 - bits.size() % 8) % 8));
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (int j = 0; j < 8; ++j) byte = static_cast<std::uint8_t>((byte << 1) | (bits[i + j] ? 1 : 0));
        data.push_back(byte);
    }
    // The XOR flips the pad between 0xec and 0x11.
    for (std::uint8_t pad = 0xec; static_cast<int>(data.size()) < dataCodewords(version); pad ^= 0xec ^ 0x11)
        data.push_back(pad);

    // Blocks with their error correction, interleaved.
    const int blocks = kBlocks[version], eccLength = kEccPerBlock[version];
    const int raw = rawDataModules(version) / 8;
    // Later blocks take one extra data byte when the total does not divide evenly. Version 10 has
    // 346 codewords in 4 blocks: two with 68 data bytes and two with 69, each plus 18 check bytes.
    const int shortBlocks = blocks - raw % blocks;
    const int shortLength = raw / blocks;
    const auto divisor = rsDivisor(eccLength);
    std::vector<std::vector<std::uint8_t>> all;
    for (int i = 0, k = 0; i < blocks; ++i) {
        const int dataLength = shortLength - eccLength + (i < shortBlocks ? 0 : 1);
        std::vector<std::uint8_t> block(data.begin() + k, data.begin() + k + dataLength);
        k += dataLength;
        const auto ecc = rsRemainder(block, divisor);
        // A filler byte gives all blocks equal length, so their check bytes line up by index; the
        // interleaving below leaves the filler out.
        if (i < shortBlocks) block.push_back(0);
        block.insert(block.end(), ecc.begin(), ecc.end());
        all.push_back(std::move(block));
    }
    std::vector<std::uint8_t> codewords;
    for (std::size_t i = 0; i < all[0].size(); ++i)
        for (std::size_t j = 0; j < all.size(); ++j)
            if (i != static_cast<std::size_t>(shortLength - eccLength) || static_cast<int>(j) >= shortBlocks)
                codewords.push_back(all[j][i]);

    Matrix matrix(version);
    matrix.drawFunctionPatterns();
    matrix.drawCodewords(codewords);
    int bestMask = 0;
    long bestPenalty = std::numeric_limits<long>::max();
    for (int mask = 0; mask < 8; ++mask) {
        // Each mask is tried on a fresh copy, leaving the original unmasked for the final choice.
        // Ties keep the lower mask number.
        Matrix trial = matrix;
        trial.applyMask(mask);
        trial.drawFormat(mask);
        if (const long p = trial.penalty(); p < bestPenalty) {
            bestPenalty = p;
            bestMask = mask;
        }
    }
    matrix.applyMask(bestMask);
    matrix.drawFormat(bestMask);

    std::vector<std::vector<bool>> rows(static_cast<std::size_t>(matrix.size()));
    for (int y = 0; y < matrix.size(); ++y)
        for (int x = 0; x < matrix.size(); ++x) rows[static_cast<std::size_t>(y)].push_back(matrix.dark(x, y));
    return rows;
}

}  // namespace ostrel::agent
