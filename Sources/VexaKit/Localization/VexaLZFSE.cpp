/*
 * Decodes an LZFSE stream held in memory, block by block, until the end-of-stream block.
 * Decoder::run picks a handler by the block's magic; each handler checks its header and payload
 * against the input, reserves output, appends to one shared buffer and moves pos_ past the block.
 * Entropy-coded blocks first turn their header into state tables, then decode all literals, then
 * the length and distance triples that place them. Matches can reach into earlier blocks because
 * the buffer is shared. Each failed check throws Malformed, which decompress turns into an empty
 * result and a message.
 */
#include "VexaLZFSE.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Block magics, little-endian: "bvx-", "bvx1", "bvx2", "bvxn", "bvx$".
constexpr uint32_t kMagicRaw = 0x2d787662;
constexpr uint32_t kMagicV1 = 0x31787662;
constexpr uint32_t kMagicV2 = 0x32787662;
constexpr uint32_t kMagicLZVN = 0x6e787662;
constexpr uint32_t kMagicEnd = 0x24787662;

constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
constexpr int kLStates = 64;
constexpr int kMStates = 64;
constexpr int kDStates = 256;
constexpr int kLiteralStates = 1024;
// Both limits are checked before the literal buffer and the tables are built, so a header cannot
// ask for more than 40,000 literals in a block.
constexpr uint32_t kMatchesPerBlock = 10000;
constexpr uint32_t kLiteralsPerBlock = 4 * kMatchesPerBlock;
// The 360 two-byte frequencies start at offset 50 and end at 770, which is rounded up to 772.
constexpr qsizetype kV1HeaderSize = 772; // the fixed header, padded to 4 bytes
constexpr qsizetype kV2FixedHeaderSize = 32;

// A symbol stands for its base plus the number in its extra bits, so each base is the previous
// base plus two to the power of the previous extra bits. Symbol 17 here has base 20 and 3 extra
// bits and covers 20 to 27, and symbol 18 starts at 28. Each pair of tables must be changed
// together.
constexpr std::array<uint8_t, kLSymbols> kLExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<int32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                   10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<uint8_t, kMSymbols> kMExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<int32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                   10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
constexpr std::array<uint8_t, kDSymbols> kDExtraBits = {
    0,  0,  0,  0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,
    5,  5,  6,  6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10,
    11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
// Symbol 0 has base 0 and no extra bits. Distance 0 is not a real distance; it tells lzfseBlock to
// use the previous one again.
constexpr std::array<int32_t, kDSymbols> kDBase = {
    0,     1,     2,     3,     4,     6,     8,     10,     12,     16,     20,     24,    28,
    36,    44,    52,    60,    76,    92,    108,   124,    156,    188,    220,    252,   316,
    380,   444,   508,   636,   764,   892,   1020,  1276,   1532,   1788,   2044,   2556,  3068,
    3580,  4092,  5116,  6140,  7164,  8188,  10236, 12284,  14332,  16380,  20476,  24572, 28668,
    32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

// Any malformed input ends decoding with this.
struct Malformed {
    QString why;
};

// Does not return, so the code after a failed check may rely on the checked condition.
[[noreturn]] void fail(const char* why)
{
    throw Malformed{QString::fromLatin1(why)};
}

// Assembled byte by byte, so the result does not depend on the host's byte order or on alignment.
// The caller makes sure that the bytes are there.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint64_t le64(const uint8_t* p)
{
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

uint64_t field(uint64_t v, int offset, int bits)
{
    return (v >> offset) & ((uint64_t(1) << bits) - 1);
}

// Shifting a 64-bit value by 64 is undefined in C++, so that case is handled separately.
uint64_t lowBits(uint64_t v, int n)
{
    return n >= 64 ? v : (v & ((uint64_t(1) << n) - 1));
}

// The bits of an entropy-coded payload, read from its end towards its start, most significant
// first. Bits before the start of the payload read as zero, but taking more bits than the
// payload holds is an error.
class BackwardBitReader {
public:
    // `finalBits` is zero or minus the number of unused high bits in the last byte. With -3 the
    // last 8 bytes are loaded and 61 bits count, and the top three must be zero. With 0 only 7
    // bytes are loaded, which keeps nbits_ below 64 as the shifts here need.
    BackwardBitReader(const uint8_t* data, qsizetype size, int finalBits)
        : data_(data), position_(size)
    {
        if (finalBits < -7 || finalBits > 0)
            fail("bad bit count in block header");
        if (finalBits != 0) {
            if (size < 8)
                fail("entropy payload too short");
            position_ = size - 8;
            accum_ = le64(data + position_);
            nbits_ = 64 + finalBits;
        } else {
            if (size < 7)
                fail("entropy payload too short");
            position_ = size - 7;
            accum_ = le64Partial(data + position_, 7);
            nbits_ = 56;
        }
        if (nbits_ < 64 && (accum_ >> nbits_) != 0)
            fail("entropy payload has stray high bits");
        // Equals the payload size in bits less the unused ones. For 10 bytes and -3, position_ is
        // 2, so 2 * 8 + 61 = 77 = 80 - 3.
        available_ = qint64(position_) * 8 + nbits_;
    }

    // Tops the accumulator up to at least 56 bits.
    void refill()
    {
        // Adds as many whole bytes as fit while staying below 64 bits. With 20 bits left, (43 &
        // ~7) / 8 = 5 bytes come in and make 60. Once position_ is negative, zeros are fed in and
        // data_ is not read.
        const int bytes = ((63 - nbits_) & ~7) / 8;
        for (int i = 0; i < bytes; ++i) {
            --position_;
            const uint8_t b = position_ >= 0 ? data_[position_] : 0;
            accum_ = (accum_ << 8) | b;
        }
        nbits_ += bytes * 8;
    }

    // Takes the top `n` bits. The first check means that the caller did not refill in time; the
    // second catches bits that are only the zeros fed in before the payload's start.
    uint64_t pull(int n)
    {
        if (n == 0)
            return 0;
        if (n > nbits_)
            fail("entropy payload underflow");
        consumed_ += n;
        if (consumed_ > available_)
            fail("entropy payload exhausted");
        nbits_ -= n;
        const uint64_t result = accum_ >> nbits_;
        // The bits above nbits_ must stay zero: the next pull returns everything above its cut,
        // and refill shifts the rest upwards.
        accum_ = lowBits(accum_, nbits_);
        return result;
    }

private:
    static uint64_t le64Partial(const uint8_t* p, int n)
    {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    const uint8_t* data_;
    // Index of the lowest byte loaded so far. It may drop below zero, where refill supplies zeros.
    qsizetype position_;
    uint64_t accum_ = 0;
    int nbits_ = 0;
    qint64 available_ = 0;
    qint64 consumed_ = 0;
};

struct LiteralEntry {
    // Stays false for states that no symbol claims, which happens when the frequencies add up to
    // less than the state count.
    bool valid = false;
    uint8_t symbol = 0;
    int8_t k = 0;
    // The next state is `delta` plus the `k` bits read.
    int16_t delta = 0;
};

struct ValueEntry {
    bool valid = false;
    // State bits and value bits are pulled together: the low `valueBits` belong to the value, the
    // rest to the next state.
    uint8_t totalBits = 0;
    uint8_t valueBits = 0;
    int16_t delta = 0;
    int32_t base = 0;
};

// Where the states of one symbol go: the first `j0` read k bits, the rest k-1.
template <typename Emit>
void spreadStates(int nstates, const uint16_t* freq, int nsymbols, Emit assign)
{
    int total = 0;
    for (int i = 0; i < nsymbols; ++i)
        total += freq[i];
    // Keeps the state numbers handed to `assign` inside the table. It also bounds each single
    // frequency by the state count, so k below cannot be negative.
    if (total > nstates)
        fail("frequency table sums above the state count");
    const int nClz = std::countl_zero(uint32_t(nstates));
    // Runs on across symbols, so each symbol owns one unbroken run of states as long as its
    // frequency.
    int state = 0;
    for (int i = 0; i < nsymbols; ++i) {
        const int f = freq[i];
        if (f == 0)
            continue;
        const int k = std::countl_zero(uint32_t(f)) - nClz;
        // For 64 states and f = 3, k is 5 and j0 is 1. The first state reads 5 bits with delta 32
        // and leads to 32 to 63; the other two read 4 bits with deltas 0 and 16 and lead to 0 to
        // 31. Together they reach each state once. When f is a power of two j0 equals f, so the k
        // - 1 branch is not used.
        const int j0 = ((2 * nstates) >> k) - f;
        for (int j = 0; j < f; ++j, ++state) {
            if (j < j0)
                assign(state, i, k, ((f + j) << k) - nstates);
            else
                assign(state, i, k - 1, (j - j0) << (k - 1));
        }
    }
}

std::vector<LiteralEntry> literalTable(const uint16_t* freq)
{
    std::vector<LiteralEntry> table(kLiteralStates);
    spreadStates(kLiteralStates, freq, kLiteralSymbols, [&](int s, int symbol, int k, int delta) {
        table[s] = {true, uint8_t(symbol), int8_t(k), int16_t(delta)};
    });
    return table;
}

template <size_t N>
std::vector<ValueEntry> valueTable(int nstates, const uint16_t* freq,
                                   const std::array<uint8_t, N>& extraBits,
                                   const std::array<int32_t, N>& base)
{
    std::vector<ValueEntry> table(nstates);
    spreadStates(nstates, freq, int(N), [&](int s, int symbol, int k, int delta) {
        table[s] = {true, uint8_t(k + extraBits[symbol]), extraBits[symbol], int16_t(delta),
                    base[symbol]};
    });
    return table;
}

// The symbol belongs to the old state, and the bits read choose the next one. spreadStates keeps
// each next state inside the table, so only the starting states from the header need a range
// check.
uint8_t decodeLiteral(int& state, const std::vector<LiteralEntry>& table, BackwardBitReader& in)
{
    const LiteralEntry& e = table[state];
    if (!e.valid)
        fail("literal state outside the frequency table");
    state = e.delta + int(in.pull(e.k));
    return e.symbol;
}

// If an entry has base 20, 3 value bits and 5 state bits, it pulls 8 bits. Reading 181 (10110 101)
// adds 22 to delta for the next state and gives 20 + 5 = 25.
int32_t decodeValue(int& state, const std::vector<ValueEntry>& table, BackwardBitReader& in)
{
    const ValueEntry& e = table[state];
    if (!e.valid)
        fail("match state outside the frequency table");
    const uint64_t bits = in.pull(e.totalBits);
    state = e.delta + int(bits >> e.valueBits);
    return e.base + int32_t(lowBits(bits, e.valueBits));
}

// The decoded header of an entropy-coded block, in the plain layout.
struct LzfseHeader {
    uint32_t rawBytes = 0;
    uint32_t literals = 0;
    uint32_t matches = 0;
    uint32_t literalPayloadBytes = 0;
    uint32_t lmdPayloadBytes = 0;
    // From -7 to 0, as is lmdBits; the range is checked when a BackwardBitReader is made from it.
    int literalBits = 0;
    std::array<uint16_t, 4> literalState{};
    int lmdBits = 0;
    uint16_t lState = 0, mState = 0, dState = 0;
    // l (20), m (20), d (64) and literal (256) frequencies in this order.
    std::array<uint16_t, kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols> freq{};
    // Offset from the block's start to its literal payload; the payload of the triples follows
    // directly after that.
    qsizetype headerSize = 0;
};

// Frequencies of the packed header: a prefix code read from the low bits up.
int packedFrequency(uint32_t bits, int* nbits)
{
    static constexpr int8_t kBits[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                         2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr int8_t kValue[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                          0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    // The low five bits select the code's length, and for short codes its value too. The 8-bit
    // codes carry four more bits for 8 to 23, the 14-bit codes ten more for 24 to 1047. The byte
    // 0xA7 has low bits 7, so it is an 8-bit code for 8 + 10 = 18. The -1 entries of kValue belong
    // to these long codes and are not returned.
    const uint32_t b = bits & 31;
    *nbits = kBits[b];
    if (*nbits == 8)
        return 8 + int((bits >> 4) & 0xf);
    if (*nbits == 14)
        return 24 + int((bits >> 4) & 0x3ff);
    return kValue[b];
}

LzfseHeader readV1Header(const uint8_t* p, qsizetype available)
{
    if (available < kV1HeaderSize)
        fail("truncated block header");
    LzfseHeader h;
    h.rawBytes = le32(p + 4);
    const uint32_t payload = le32(p + 8);
    h.literals = le32(p + 12);
    h.matches = le32(p + 16);
    h.literalPayloadBytes = le32(p + 20);
    h.lmdPayloadBytes = le32(p + 24);
    h.literalBits = int32_t(le32(p + 28));
    for (int i = 0; i < 4; ++i)
        h.literalState[i] = le16(p + 32 + 2 * i);
    h.lmdBits = int32_t(le32(p + 40));
    h.lState = le16(p + 44);
    h.mState = le16(p + 46);
    h.dState = le16(p + 48);
    for (size_t i = 0; i < h.freq.size(); ++i)
        h.freq[i] = le16(p + 50 + 2 * qsizetype(i));
    // Added in 64 bits, so two large sizes cannot wrap around to a matching sum.
    if (uint64_t(h.literalPayloadBytes) + h.lmdPayloadBytes != payload)
        fail("block payload sizes disagree");
    h.headerSize = kV1HeaderSize;
    return h;
}

LzfseHeader readV2Header(const uint8_t* p, qsizetype available)
{
    if (available < kV2FixedHeaderSize)
        fail("truncated block header");
    LzfseHeader h;
    h.rawBytes = le32(p + 4);
    const uint64_t v0 = le64(p + 8);
    const uint64_t v1 = le64(p + 16);
    const uint64_t v2 = le64(p + 24);
    h.literals = uint32_t(field(v0, 0, 20));
    h.literalPayloadBytes = uint32_t(field(v0, 20, 20));
    h.matches = uint32_t(field(v0, 40, 20));
    // Three stored bits, 0 to 7, become the range -7 to 0 that the bit reader takes.
    h.literalBits = int(field(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i)
        h.literalState[i] = uint16_t(field(v1, 10 * i, 10));
    h.lmdPayloadBytes = uint32_t(field(v1, 40, 20));
    h.lmdBits = int(field(v1, 60, 3)) - 7;
    h.lState = uint16_t(field(v2, 32, 10));
    h.mState = uint16_t(field(v2, 42, 10));
    h.dState = uint16_t(field(v2, 52, 10));
    const uint64_t headerSize = field(v2, 0, 32);
    // Keeps `end` below inside the input and not before the start of the tables.
    if (headerSize < uint64_t(kV2FixedHeaderSize) || headerSize > uint64_t(available))
        fail("bad block header size");
    h.headerSize = qsizetype(headerSize);

    const uint8_t* src = p + kV2FixedHeaderSize;
    const uint8_t* end = p + h.headerSize;
    // With all frequencies zero no state is valid, so such a block can hold neither literals nor
    // matches.
    if (src == end)
        return h; // no frequency tables: all zero
    uint32_t accum = 0;
    int accumBits = 0;
    for (uint16_t& f : h.freq) {
        // Fills up to at least 25 bits while bytes remain, enough for the longest code of 14 bits.
        while (src < end && accumBits + 8 <= 32) {
            accum |= uint32_t(*src++) << accumBits;
            accumBits += 8;
        }
        int nbits = 0;
        f = uint16_t(packedFrequency(accum, &nbits));
        // Tested after the lookup because the code's length is known only then. Missing bits read
        // as zero, so the lookup itself stays in bounds.
        if (nbits > accumBits)
            fail("truncated frequency tables");
        accum >>= nbits;
        accumBits -= nbits;
    }
    // Up to seven bits may be left over to fill the last byte. A whole spare byte means that the
    // header's size and its tables disagree.
    if (accumBits >= 8 || src != end)
        fail("frequency tables do not fill the header");
    return h;
}

class Decoder {
public:
    // Keeps a pointer into `input` without copying it, so `input` must outlive the decoder.
    Decoder(const QByteArray& input, qint64 maxOutput)
        : in_(reinterpret_cast<const uint8_t*>(input.constData())), size_(input.size()),
          maxOutput_(maxOutput)
    {
    }

    // Ends only at an end-of-stream block or by throwing, so empty input is an error. Bytes after
    // the end block are not looked at.
    QByteArray run()
    {
        for (;;) {
            if (size_ - pos_ < 4)
                fail("stream ends without an end-of-stream block");
            const uint32_t magic = le32(in_ + pos_);
            switch (magic) {
            case kMagicEnd:
                return QByteArray(reinterpret_cast<const char*>(out_.data()),
                                  qsizetype(out_.size()));
            case kMagicRaw:
                rawBlock();
                break;
            case kMagicLZVN:
                lzvnBlock();
                break;
            case kMagicV1:
            case kMagicV2:
                lzfseBlock(magic);
                break;
            default:
                fail("unknown block magic");
            }
        }
    }

private:
    void reserveOutput(uint64_t bytes)
    {
        // Counts the output of all blocks so far and is tested before memory is requested, so a
        // large size in a header fails here without an allocation.
        if (uint64_t(out_.size()) + bytes > uint64_t(maxOutput_))
            fail("decoded size exceeds the limit");
        out_.reserve(out_.size() + size_t(bytes));
    }

    void rawBlock()
    {
        if (size_ - pos_ < 8)
            fail("truncated block header");
        const uint32_t n = le32(in_ + pos_ + 4);
        pos_ += 8;
        if (uint64_t(size_ - pos_) < n)
            fail("truncated uncompressed block");
        reserveOutput(n);
        out_.insert(out_.end(), in_ + pos_, in_ + pos_ + n);
        pos_ += n;
    }

    // Copies `length` bytes from `distance` back in the output (they may overlap).
    void copyMatch(uint32_t distance, uint32_t length)
    {
        // Comes before the distance check because a triple may carry literals and no match while
        // no distance has been set yet.
        if (length == 0)
            return;
        if (distance == 0 || distance > out_.size())
            fail("match distance outside the output");
        // Copied one byte at a time, because a match longer than its distance reads bytes it has
        // just written. With "ab" in the output, distance 2 and length 5 append "ababa".
        size_t from = out_.size() - distance;
        for (uint32_t i = 0; i < length; ++i)
            out_.push_back(out_[from + i]);
    }

    void lzvnBlock()
    {
        if (size_ - pos_ < 12)
            fail("truncated block header");
        const uint32_t rawBytes = le32(in_ + pos_ + 4);
        const uint32_t payload = le32(in_ + pos_ + 8);
        pos_ += 12;
        if (uint64_t(size_ - pos_) < payload)
            fail("truncated LZVN block");
        reserveOutput(rawBytes);
        const uint8_t* src = in_ + pos_;
        const qsizetype end = payload;
        // The output size this block has to reach exactly. Literals and matches are checked
        // against it before they are written, so a block stays within the space reserved for it.
        const size_t target = out_.size() + rawBytes;
        qsizetype i = 0;
        // Starts at 0 in each block, so reusing a distance before one has been set fails in
        // copyMatch.
        uint32_t previousDistance = 0;

        auto need = [&](qsizetype n) {
            if (end - i < n)
                fail("truncated LZVN payload");
        };
        auto literals = [&](uint32_t n) {
            need(n);
            if (out_.size() + n > target)
                fail("LZVN block decodes past its size");
            out_.insert(out_.end(), src + i, src + i + n);
            i += n;
        };
        auto match = [&](uint32_t distance, uint32_t length) {
            if (out_.size() + length > target)
                fail("LZVN block decodes past its size");
            copyMatch(distance, length);
            previousDistance = distance;
        };

        for (;;) {
            need(1);
            const uint8_t op = src[i];
            // The payload must contain this opcode: running out of bytes first is an error.
            // Payload bytes after it are skipped, since pos_ moves by the size in the header.
            if (op == 0x06) { // end of stream
                break;
            }
            if (op == 0x0e || op == 0x16) { // no operation
                ++i;
                continue;
            }
            // This range and the next must be tested before the checks on the low three bits, or
            // 0xf7 would be taken for a large distance. 0xf3 copies 3 bytes; 0xf0 followed by 5
            // copies 21.
            if (op >= 0xf0) { // match with the previous distance
                uint32_t m = op & 0x0f;
                if (op == 0xf0) {
                    need(2);
                    m = uint32_t(src[i + 1]) + 16;
                    i += 2;
                } else {
                    i += 1;
                }
                match(previousDistance, m);
                continue;
            }
            if (op >= 0xe0) { // literals only
                uint32_t l = op & 0x0f;
                // 0xe5 is followed by 5 literals; 0xe0 and a byte of 2 announce 18.
                if (op == 0xe0) {
                    need(2);
                    l = uint32_t(src[i + 1]) + 16;
                    i += 2;
                } else {
                    i += 1;
                }
                literals(l);
                continue;
            }
            if (op >= 0x70 && op < 0x80)
                fail("undefined LZVN opcode");
            uint32_t l = 0, m = 0, d = 0;
            // The match length is split over two bytes. For 0xad, 0x0a, 0x01: l = 1, m = (5 * 4 +
            // 2) + 3 = 25 and d = 2 + 64 = 66. This range too must come before the tests on the
            // low three bits.
            if (op >= 0xa0 && op < 0xc0) { // medium distance
                need(3);
                const uint32_t b1 = src[i + 1], b2 = src[i + 2];
                l = (op >> 3) & 3;
                m = (((op & 7u) << 2) | (b1 & 3u)) + 3;
                d = (b1 >> 2) | (b2 << 6);
                i += 3;
            } else if ((op & 7) == 7) { // large distance
                // The two bytes after the opcode hold the whole distance, up to 65535. The opcode
                // 0x4f gives one literal and a match of 4.
                need(3);
                l = op >> 6;
                m = ((op >> 3) & 7u) + 3;
                d = uint32_t(src[i + 1]) | uint32_t(src[i + 2]) << 8;
                i += 3;
            } else if ((op & 7) == 6) { // previous distance
                if (op < 0x40)
                    fail("undefined LZVN opcode");
                l = op >> 6;
                m = ((op >> 3) & 7u) + 3;
                d = previousDistance;
                i += 1;
            } else { // small distance
                // The distance has 11 bits, three of them from the opcode, so it reaches 2047.
                // 0x4a followed by 0x10 gives l = 1, m = 4 and d = 512 + 16 = 528.
                need(2);
                l = op >> 6;
                m = ((op >> 3) & 7u) + 3;
                d = ((op & 7u) << 8) | src[i + 1];
                i += 2;
            }
            // The literals lie right after the opcode's bytes, so `i` must already be past those.
            // They go out before the match, whose distance counts back from the end of the output
            // including them.
            literals(l);
            match(d, m);
        }
        if (out_.size() != target)
            fail("LZVN block decodes to the wrong size");
        pos_ += payload;
    }

    void lzfseBlock(uint32_t magic)
    {
        const uint8_t* p = in_ + pos_;
        const qsizetype available = size_ - pos_;
        const LzfseHeader h =
            magic == kMagicV1 ? readV1Header(p, available) : readV2Header(p, available);

        if (h.literals > kLiteralsPerBlock || h.matches > kMatchesPerBlock)
            fail("block holds too many literals or matches");
        for (uint16_t s : h.literalState)
            if (s >= kLiteralStates)
                fail("bad literal state");
        // The starting states index the tables directly, so they are checked here for both header
        // versions.
        if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates)
            fail("bad match state");
        // Each part can take up to 32 bits, so the sum is made in 64.
        const uint64_t payloadEnd =
            uint64_t(h.headerSize) + h.literalPayloadBytes + h.lmdPayloadBytes;
        if (payloadEnd > uint64_t(available))
            fail("truncated block payload");
        reserveOutput(h.rawBytes);

        // The four tables lie one after another in `freq`, in the order the header stores them.
        const uint16_t* lFreq = h.freq.data();
        const uint16_t* mFreq = lFreq + kLSymbols;
        const uint16_t* dFreq = mFreq + kMSymbols;
        const uint16_t* literalFreq = dFreq + kDSymbols;

        // Literals: four interleaved state machines.
        std::vector<uint8_t> literals((h.literals + 3) & ~3u);
        // The buffer is rounded up to a multiple of four because the four states take turns: 5
        // literals decode as 8. h.literals remains the limit on how many the triples may use.
        if (!literals.empty()) {
            const auto table = literalTable(literalFreq);
            BackwardBitReader in(p + h.headerSize, qsizetype(h.literalPayloadBytes), h.literalBits);
            std::array<int, 4> state = {h.literalState[0], h.literalState[1], h.literalState[2],
                                        h.literalState[3]};
            for (size_t i = 0; i < literals.size(); i += 4) {
                // One refill gives at least 56 bits, and four literals need at most 10 each.
                in.refill();
                for (int s = 0; s < 4; ++s)
                    literals[i + s] = decodeLiteral(state[s], table, in);
            }
        }

        // Literal length, match length and distance triples.
        const size_t target = out_.size() + h.rawBytes;
        // Literals reach the output only through these triples, so a block without any must have a
        // raw size of zero.
        if (h.matches > 0) {
            const auto lTable = valueTable(kLStates, lFreq, kLExtraBits, kLBase);
            const auto mTable = valueTable(kMStates, mFreq, kMExtraBits, kMBase);
            const auto dTable = valueTable(kDStates, dFreq, kDExtraBits, kDBase);
            BackwardBitReader in(p + h.headerSize + h.literalPayloadBytes,
                                 qsizetype(h.lmdPayloadBytes), h.lmdBits);
            int lState = h.lState, mState = h.mState, dState = h.dState;
            size_t nextLiteral = 0;
            // Kept from one triple to the next, as a decoded distance of 0 repeats it. While it is
            // still 0, only a triple with match length 0 is accepted.
            uint32_t distance = 0;
            for (uint32_t n = 0; n < h.matches; ++n) {
                // The longest triple takes 14 bits for l, 17 for m and 23 for d, 54 in all, so one
                // refill of at least 56 is enough. Longer extra bits or larger tables would need a
                // second one.
                in.refill();
                const uint32_t l = uint32_t(decodeValue(lState, lTable, in));
                const uint32_t m = uint32_t(decodeValue(mState, mTable, in));
                const uint32_t d = uint32_t(decodeValue(dState, dTable, in));
                if (d != 0)
                    distance = d;
                if (nextLiteral + l > h.literals)
                    fail("block uses more literals than it holds");
                // Checked before either part is written, so the output does not grow past what was
                // reserved.
                if (out_.size() + l + m > target)
                    fail("block decodes past its size");
                out_.insert(out_.end(), literals.begin() + qsizetype(nextLiteral),
                            literals.begin() + qsizetype(nextLiteral + l));
                nextLiteral += l;
                copyMatch(distance, m);
            }
        }
        if (out_.size() != target)
            fail("block decodes to the wrong size");
        pos_ += qsizetype(payloadEnd);
    }

    const uint8_t* in_;
    qsizetype size_;
    qsizetype pos_ = 0;
    qint64 maxOutput_;
    // All output so far, which is also the history that matches copy from.
    std::vector<uint8_t> out_;
};

} // namespace

namespace VexaLZFSE {

// A negative limit counts as 0, because reserveOutput compares it as an unsigned number and would
// otherwise see a huge one. `error` may be null and is written only on failure. Running out of
// memory is reported the same way as malformed input.
std::optional<QByteArray> decompress(const QByteArray& input, qint64 maxOutputBytes, QString* error)
{
    try {
        return Decoder(input, std::max<qint64>(0, maxOutputBytes)).run();
    } catch (const Malformed& m) {
        if (error)
            *error = m.why;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = QStringLiteral("out of memory");
    }
    return std::nullopt;
}

} // namespace VexaLZFSE
