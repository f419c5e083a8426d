/*
 * Turns a text into literals and copy triples, then encodes both with finite-state tables and
 * packs them into a block behind a header. The path runs from parse to lzfseBlock, which counts
 * symbols, scales the counts with normalise, builds state tables with spread, walks the symbols
 * backwards in encodeChain and lays the bits out with layOut. Encoding runs from last symbol to
 * first so that a decoder, reading from the payload's end, meets them first to last. The raw, LZVN
 * and end blocks are simple framings, and a stream is made by joining blocks. Nothing is checked
 * against the field widths, so callers must keep the sizes within them.
 */
#pragma once

// Builds LZFSE streams for the decoder's tests: containers of uncompressed, LZVN and
// entropy-coded blocks, written from first principles (normalised frequencies, the state
// spread, backward bit packing) so that the tests do not depend on any outside encoder.

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lzfse_test {

// One step of decoding: copy literalLength literals, then matchLength bytes from `distance` back
// in the output. A matchLength of 0 makes a step of literals only.
struct Lmd {
    uint32_t literalLength;
    uint32_t matchLength;
    uint32_t distance; // 0: the previous distance
};

// As parse fills it, the literal lengths add up to the size of `literals`, and literal and match
// lengths together add up to rawBytes.
struct Content {
    QByteArray literals;
    std::vector<Lmd> lmds;
    uint32_t rawBytes = 0;
};

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
inline void put32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}
inline void put16(QByteArray& out, uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}
inline void put64(QByteArray& out, uint64_t v)
{
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

inline QByteArray endBlock()
{
    return QByteArray("bvx$", 4);
}

inline QByteArray rawBlock(const QByteArray& bytes)
{
    QByteArray out("bvx-", 4);
    put32(out, uint32_t(bytes.size()));
    return out + bytes;
}

// The payload must already be LZVN code that expands to rawBytes bytes; it is framed here as it
// stands.
inline QByteArray lzvnBlock(uint32_t rawBytes, const QByteArray& payload)
{
    QByteArray out("bvxn", 4);
    put32(out, rawBytes);
    put32(out, uint32_t(payload.size()));
    return out + payload;
}

// Greedy matcher: the longest earlier match of at least 3 bytes, lengths and distances
// within the format's limits.
inline Content parse(const QByteArray& text)
{
    Content c;
    c.rawBytes = uint32_t(text.size());
    const int n = int(text.size());
    int pending = 0; // literals not yet attached to a triple
    uint32_t previousDistance = 0;
    auto flushLiterals = [&](uint32_t matchLength, uint32_t distance) {
        // 315 is the longest literal run one triple can hold (base 60 plus 8 extra bits). 700
        // pending literals become 315, 315 and 70. Distance 0 in the split triples leaves the
        // previous distance as it was.
        while (pending > 315) {
            c.lmds.push_back({315, 0, 0});
            pending -= 315;
        }
        c.lmds.push_back({uint32_t(pending), matchLength, distance});
        pending = 0;
    };
    int i = 0;
    while (i < n) {
        int bestLength = 0, bestDistance = 0;
        for (int j = std::max(0, i - 262139); j < i; ++j) {
            int k = 0;
            // The match may run past i into the bytes it produces itself. Seven times "a" gives
            // one literal and then length 6 at distance 1.
            while (i + k < n && k < 2359 && text[j + k] == text[i + k])
                ++k;
            // Of equally long matches the first one found stays, which is the one farthest back.
            if (k > bestLength) {
                bestLength = k;
                bestDistance = i - j;
            }
        }
        if (bestLength >= 3) {
            // A repeated distance is written as 0. The first match cannot be mistaken for a
            // repeat, as real distances start at 1.
            const uint32_t d = uint32_t(bestDistance) == previousDistance ? 0 : bestDistance;
            previousDistance = bestDistance;
            flushLiterals(uint32_t(bestLength), d);
            i += bestLength;
        } else {
            c.literals.append(text[i]);
            ++pending;
            ++i;
        }
    }
    // Literals left at the end get a triple without a match, and an empty text still gets one
    // triple of zeros.
    if (pending > 0 || c.lmds.empty())
        flushLiterals(0, 0);
    return c;
}

// Frequencies summing to exactly `states`, every used symbol at least 1.
inline std::vector<uint16_t> normalise(const std::vector<uint32_t>& counts, int states)
{
    std::vector<uint16_t> freq(counts.size(), 0);
    uint64_t total = 0;
    for (uint32_t c : counts)
        total += c;
    if (total == 0)
        return freq;
    int sum = 0;
    size_t largest = 0;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] == 0)
            continue;
        // Rounding down would drop rare symbols, so they are lifted to 1, which can push the sum
        // over `states`. Counts 1000, 1, 1 over 8 states give 7, 1, 1, and the trimming below
        // makes that 6, 1, 1.
        freq[s] = uint16_t(std::max<uint64_t>(1, uint64_t(counts[s]) * states / total));
        sum += freq[s];
        if (freq[s] > freq[largest])
            largest = s;
    }
    while (sum > states) { // trim the biggest symbols
        size_t big = 0;
        for (size_t s = 0; s < freq.size(); ++s)
            if (freq[s] > freq[big])
                big = s;
        --freq[big];
        --sum;
    }
    // Rounding down can also leave the sum short, and the largest symbol takes the rest: counts 1,
    // 1, 1 over 64 states give 21 each, then 22, 21, 21.
    freq[largest] = uint16_t(freq[largest] + (states - sum));
    return freq;
}

// What a decoder does in one state: emit `symbol`, read k bits and go on to state delta plus those
// bits. The state's number is its index in the table.
struct StateInfo {
    int symbol;
    int k;
    int delta;
};

// `states` must be a power of two and the sum of `freq`. Each used symbol gets as many
// neighbouring states as its frequency, and their target ranges together cover every state once,
// so encodeChain finds exactly one fit.
inline std::vector<StateInfo> spread(const std::vector<uint16_t>& freq, int states)
{
    std::vector<StateInfo> table;
    int log2n = 0;
    while ((1 << log2n) < states)
        ++log2n;
    for (size_t s = 0; s < freq.size(); ++s) {
        const int f = freq[s];
        if (f == 0)
            continue;
        int log2f = 0;
        while ((2 << log2f) <= f)
            ++log2f;
        const int k = log2n - log2f; // N <= f << k < 2N
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j) {
            // For f = 3 of 64 states, k is 5 and j0 is 1. The first state reads 5 bits and reaches
            // 32 to 63; the other two read 4 bits and reach 0 to 15 and 16 to 31.
            if (j < j0)
                table.push_back({int(s), k, ((f + j) << k) - states});
            else
                table.push_back({int(s), k - 1, (j - j0) << (k - 1)});
        }
    }
    return table;
}

struct Bits {
    uint64_t value;
    int count;
};

// Encodes one chain of symbols backwards; returns the chain's first state and, in decoding
// order, the state bits of each symbol.
inline int encodeChain(const std::vector<StateInfo>& table, const std::vector<int>& symbols,
                       std::vector<Bits>* bits)
{
    bits->assign(symbols.size(), {0, 0});
    // The chain is built to end in state 0, so a decoder stands at 0 after the last symbol.
    int target = 0;
    for (size_t i = symbols.size(); i-- > 0;) {
        bool found = false;
        for (size_t x = 0; x < table.size(); ++x) {
            const StateInfo& e = table[x];
            // Picks the state of this symbol from which the target can be reached. The offset
            // within its range becomes the bits to read, and the state becomes the target for the
            // symbol before.
            if (e.symbol == symbols[i] && e.delta <= target && target < e.delta + (1 << e.k)) {
                (*bits)[i] = {uint64_t(target - e.delta), e.k};
                target = int(x);
                found = true;
                break;
            }
        }
        // Happens when the symbol has no state in the table, that is, a frequency of 0.
        if (!found)
            return -1;
    }
    return target;
}

// Lays bits (in decoding order) out so that a reader starting at the end of the buffer and
// taking the most significant bits first meets them in order. Returns the payload and the
// count of unused high bits as the header's (negative) bit count.
inline QByteArray layOut(const std::vector<Bits>& sequence, int* finalBits)
{
    std::vector<int> bits;
    for (const Bits& b : sequence)
        for (int i = b.count - 1; i >= 0; --i)
            bits.push_back(int((b.value >> i) & 1));
    // The unused bits go in front, at the top of the last byte, where the reader starts. 13 bits
    // need 3 of them, and finalBits becomes -3.
    const int t = (8 - int(bits.size() % 8)) % 8;
    std::vector<int> full(t, 0);
    full.insert(full.end(), bits.begin(), bits.end());
    int bytes = int(full.size() / 8);
    // Short payloads are filled up to 7 bytes, or 8 when there are unused bits. The zeros follow
    // the real bits, so they land at the low addresses, which are read last.
    const int minimum = t == 0 ? 7 : 8;
    if (bytes < minimum) {
        full.insert(full.end(), size_t(8 * (minimum - bytes)), 0);
        bytes = minimum;
    }
    QByteArray out(bytes, '\0');
    for (int g = 0; g < bytes; ++g) {
        int v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 1) | full[size_t(8 * g + i)];
        // The first group of eight becomes the last byte, since reading goes from the end to the
        // start.
        out[bytes - 1 - g] = char(v);
    }
    *finalBits = -t;
    return out;
}

// Symbols 0 to 15 stand for themselves; the last four cover 16-19, 20-27, 28-59 and 60-315.
constexpr std::array<int, 20> kLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
// The last four cover 16-23, 24-55, 56-311 and 312-2359, hence the match limit in parse.
constexpr std::array<int, 20> kMBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 3, 5, 8, 11};

// Base values follow from the extra-bit counts: each symbol starts where the previous ends.
template <size_t N> inline std::array<uint32_t, N> basesOf(const std::array<int, N>& extra)
{
    std::array<uint32_t, N> base{};
    for (size_t i = 1; i < N; ++i)
        base[i] = base[i - 1] + (1u << extra[i - 1]);
    return base;
}

// With these counts the last symbol ends at 262139, the farthest distance parse looks back.
inline std::array<int, 64> dBits()
{
    // 0, 0, 0, 0, then groups of four with 1, 2, ... 15 extra bits.
    std::array<int, 64> b{};
    for (int i = 4; i < 64; ++i)
        b[size_t(i)] = (i - 4) / 4 + 1;
    return b;
}

// Searches down from the highest base. A literal length of 100 gives symbol 19 and 40 in 8 extra
// bits. A value beyond the last range would not fit its extra bits.
template <size_t N>
inline std::pair<int, Bits> symbolOf(uint32_t value, const std::array<int, N>& extra)
{
    const auto base = basesOf(extra);
    for (size_t s = N; s-- > 0;)
        if (base[s] <= value)
            return {int(s), {value - base[s], extra[s]}};
    return {0, {0, 0}};
}

// A prefix code written lowest bit first, shorter for small values. 9 becomes 1 << 4 | 7 in 8
// bits; the longest form has 10 bits for v - 24, enough for a frequency of 1024.
inline void appendFreqCode(std::vector<int>& bits, uint16_t v)
{
    auto put = [&](uint32_t code, int n) {
        for (int i = 0; i < n; ++i)
            bits.push_back(int((code >> i) & 1));
    };
    static constexpr uint32_t small[8][2] = {{0, 2}, {2, 2},  {1, 3},  {5, 3},
                                             {3, 5}, {11, 5}, {19, 5}, {27, 5}};
    if (v < 8)
        put(small[v][0], int(small[v][1]));
    else if (v < 24)
        put(uint32_t(v - 8) << 4 | 7u, 8);
    else
        put(uint32_t(v - 24) << 4 | 15u, 14);
}

// An entropy-coded block ("bvx2" with packed frequency tables, or "bvx1" with plain ones).
inline QByteArray lzfseBlock(const Content& c, bool packedHeader = true)
{
    // Literals, padded to a multiple of four.
    QByteArray literals = c.literals;
    // Repeating the first literal adds no new symbol to the table. The triples do not count the
    // padding, so it never reaches the output.
    while (literals.size() % 4)
        literals.append(literals.isEmpty() ? 'a' : literals.at(0));
    std::vector<uint32_t> literalCounts(256, 0);
    for (char ch : literals)
        ++literalCounts[uint8_t(ch)];
    const auto literalFreq = normalise(literalCounts, 1024);
    const auto literalTable = spread(literalFreq, 1024);

    std::array<int, 4> literalState{};
    std::vector<Bits> literalBitsInOrder(size_t(literals.size()));
    // Four chains share one table and take every fourth literal. Their bits are interleaved again
    // in literal order, and the padding above makes the chains equally long, so every slot is
    // filled.
    for (int chain = 0; chain < 4; ++chain) {
        std::vector<int> symbols;
        for (int i = chain; i < literals.size(); i += 4)
            symbols.push_back(uint8_t(literals.at(i)));
        std::vector<Bits> bits;
        literalState[size_t(chain)] =
            symbols.empty() ? 0 : encodeChain(literalTable, symbols, &bits);
        for (size_t j = 0; j < bits.size(); ++j)
            literalBitsInOrder[size_t(chain) + 4 * j] = bits[j];
    }
    int literalFinal = 0;
    const QByteArray literalPayload =
        literals.isEmpty() ? QByteArray() : layOut(literalBitsInOrder, &literalFinal);

    // Triples.
    const auto dExtra = dBits();
    std::vector<int> lSym, mSym, dSym;
    std::vector<Bits> lExtra, mExtra, dExtraBits;
    std::vector<uint32_t> lCounts(20, 0), mCounts(20, 0), dCounts(64, 0);
    for (const Lmd& t : c.lmds) {
        auto [ls, lb] = symbolOf(t.literalLength, kLBits);
        auto [ms, mb] = symbolOf(t.matchLength, kMBits);
        auto [ds, db] = symbolOf(t.distance, dExtra);
        lSym.push_back(ls);
        mSym.push_back(ms);
        dSym.push_back(ds);
        lExtra.push_back(lb);
        mExtra.push_back(mb);
        dExtraBits.push_back(db);
        ++lCounts[size_t(ls)];
        ++mCounts[size_t(ms)];
        ++dCounts[size_t(ds)];
    }
    const auto lFreq = normalise(lCounts, 64);
    const auto mFreq = normalise(mCounts, 64);
    const auto dFreq = normalise(dCounts, 256);
    std::vector<Bits> lState, mState, dState;
    const int l0 = encodeChain(spread(lFreq, 64), lSym, &lState);
    const int m0 = encodeChain(spread(mFreq, 64), mSym, &mState);
    const int d0 = encodeChain(spread(dFreq, 256), dSym, &dState);
    std::vector<Bits> lmdBits;
    for (size_t i = 0; i < c.lmds.size(); ++i) {
        // The order within a triple is literal length, match length, distance, each with its state
        // bits directly before its extra bits.
        for (auto [state, extra] :
             {std::pair{lState[i], lExtra[i]}, std::pair{mState[i], mExtra[i]},
              std::pair{dState[i], dExtraBits[i]}}) {
            // The state bits sit above the extra bits because layOut emits the highest bit first.
            // State value 2 with 3 extra bits of value 5 gives 21.
            lmdBits.push_back(
                {state.value << extra.count | extra.value, state.count + extra.count});
        }
    }
    int lmdFinal = 0;
    const QByteArray lmdPayload = layOut(lmdBits, &lmdFinal);

    QByteArray out;
    if (packedHeader) {
        std::vector<int> freqBits;
        for (const auto* table : {&lFreq, &mFreq, &dFreq, &literalFreq})
            for (uint16_t f : *table)
                appendFreqCode(freqBits, f);
        while (freqBits.size() % 8)
            freqBits.push_back(0);
        QByteArray freqBytes;
        for (size_t i = 0; i < freqBits.size(); i += 8) {
            // The tables are read forwards, lowest bit first, unlike the payloads.
            int v = 0;
            for (int b = 0; b < 8; ++b)
                v |= freqBits[i + size_t(b)] << b;
            freqBytes.append(char(v));
        }
        // Three 20-bit fields and one of 3 bits. The fields are not masked, so a count of 2^20 or
        // more would spill into its neighbour. Adding 7 turns the bit counts -7 to 0 into 0 to 7.
        const uint64_t v0 = uint64_t(literals.size()) | uint64_t(literalPayload.size()) << 20 |
                            uint64_t(c.lmds.size()) << 40 | uint64_t(literalFinal + 7) << 60;
        const uint64_t v1 = uint64_t(literalState[0]) | uint64_t(literalState[1]) << 10 |
                            uint64_t(literalState[2]) << 20 | uint64_t(literalState[3]) << 30 |
                            uint64_t(lmdPayload.size()) << 40 | uint64_t(lmdFinal + 7) << 60;
        // The header size counts the 32 fixed bytes (magic, raw size and three 64-bit words) plus
        // the packed tables.
        const uint64_t v2 = uint64_t(32 + freqBytes.size()) | uint64_t(l0) << 32 |
                            uint64_t(m0) << 42 | uint64_t(d0) << 52;
        out.append("bvx2", 4);
        put32(out, c.rawBytes);
        put64(out, v0);
        put64(out, v1);
        put64(out, v2);
        out.append(freqBytes);
    } else {
        out.append("bvx1", 4);
        put32(out, c.rawBytes);
        put32(out, uint32_t(literalPayload.size() + lmdPayload.size()));
        put32(out, uint32_t(literals.size()));
        put32(out, uint32_t(c.lmds.size()));
        put32(out, uint32_t(literalPayload.size()));
        put32(out, uint32_t(lmdPayload.size()));
        // Stored here as a signed number without the offset of 7: -3 becomes 0xFFFFFFFD.
        put32(out, uint32_t(int32_t(literalFinal)));
        for (int s : literalState)
            put16(out, uint16_t(s));
        put32(out, uint32_t(int32_t(lmdFinal)));
        put16(out, uint16_t(l0));
        put16(out, uint16_t(m0));
        put16(out, uint16_t(d0));
        for (const auto* table : {&lFreq, &mFreq, &dFreq, &literalFreq})
            for (uint16_t f : *table)
                put16(out, f);
        // 50 bytes of fields and 360 frequencies of 2 bytes make 770, so two more are needed.
        out.append(2, '\0'); // the header's padding to 772 bytes
    }
    // Literals come first; the sizes in the header tell a decoder where each payload ends, which
    // is where it starts reading.
    return out + literalPayload + lmdPayload;
}

} // namespace lzfse_test
