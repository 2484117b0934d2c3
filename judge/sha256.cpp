/*
 * Computes SHA-256 incrementally: Add gathers input into 64-byte blocks and hands whole blocks to
 * Compress, which runs either the portable rounds or, when built for x86-64 with GCC or Clang on a
 * processor that reports SHA and SSE4.1, the SHA-extension rounds. Both paths update the same
 * eight-word state. Result pads the message by feeding the padding through Add, then reads the
 * state out big-endian. Any number of Add calls come first, then a single Result ends the object's
 * use.
 */
#include "judge/sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The macro gates both the intrinsic rounds and the cpuid check; elsewhere Accelerated is false
// and only CompressPortable runs.
#define QUARROW_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// One constant per round, added to that round's schedule word; CompressSha loads them four at a
// time in this order.
constexpr uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t Rotate(uint32_t x, int n)
{
    // Every n used here lies between 2 and 25, so neither shift reaches 32, which would be
    // undefined for a 32-bit value.
    return (x >> n) | (x << (32 - n));
}

// Folds count whole 64-byte blocks into state in order; a count of 0 leaves state unchanged.
void CompressPortable(uint32_t* state, const unsigned char* block, size_t count)
{
    for (; count > 0; --count, block += 64) {
        uint32_t w[64];
        // Words are read big-endian whatever the host order: bytes 01 02 03 04 give 0x01020304.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8
                   | uint32_t(block[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // The eight working values shift down one place each round; only a and e get fresh values.
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRounds[i] + w[i];
            const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it started from, not stored over it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef QUARROW_SHA_X86
// The rounds by the SHA extensions: the state kept as ABEF and CDGH, four rounds per
// group, the message schedule four words at a time.
__attribute__((target("sha,sse4.1"))) void CompressSha(uint32_t* state, const unsigned char* block, size_t count)
{
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL); // big-endian words
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // The state is rearranged from a..h order into the ABEF and CDGH layout the instructions
    // expect; the shuffles before the stores undo this.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, block += 64) {
        // Kept so the block's result can be added onto the starting state after the 16 groups.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), order);
        for (int group = 0; group < 16; ++group) {
            __m128i words = w[group % 4];
            __m128i message = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRounds + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // Each sha256rnds2 does two rounds with the low two words, so the upper two are moved
            // down for the second pair.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // Group g computes the words group g+4 uses, so groups 12 to 15 would only compute
            // words past round 63.
            if (group < 12) {
                // w[t..t+3] from w[t-16..t-1]: σ0 and w[t-16], w[t-7], then σ1.
                const __m128i next = _mm_add_epi32(_mm_sha256msg1_epu32(w[group % 4], w[(group + 1) % 4]),
                                                   _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4));
                // The slot just consumed is overwritten with the words needed four groups later.
                w[group % 4] = _mm_sha256msg2_epu32(next, w[(group + 3) % 4]);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

} // namespace

bool TSha256::Accelerated()
{
#ifdef QUARROW_SHA_X86
    // Asked of the processor itself (leaf 1: SSE4.1; leaf 7: SHA): every compiler
    // understands this, not every one knows the "sha" feature by name.
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1))
            return false;
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
    }();
    // Computed once per process by the static's initializer.
    return has;
#else
    return false;
#endif
}

// Asking for acceleration on a processor without the SHA instructions falls back to the portable
// rounds.
TSha256::TSha256(bool accelerated)
    : m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      m_accelerated(accelerated && Accelerated())
{
}

void TSha256::Compress(const unsigned char* blocks, size_t count)
{
#ifdef QUARROW_SHA_X86
    if (m_accelerated) {
        CompressSha(m_state.data(), blocks, count);
        return;
    }
#endif
    CompressPortable(m_state.data(), blocks, count);
}

void TSha256::Add(QByteArrayView data)
{
    auto in = reinterpret_cast<const unsigned char*>(data.data());
    size_t size = size_t(data.size());
    m_length += size;
    // A partial block is topped up first; with 60 bytes buffered and 10 added, 4 complete the
    // block and 6 go on.
    if (m_buffered > 0) {
        const size_t taken = std::min(size, m_buffer.size() - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, in, taken);
        m_buffered += taken;
        in += taken;
        size -= taken;
        if (m_buffered < m_buffer.size())
            return;
        Compress(m_buffer.data(), 1);
        m_buffered = 0;
    }
    // Whole blocks go straight from the input to Compress without a copy.
    if (size >= 64) {
        Compress(in, size / 64);
        in += size / 64 * 64;
        size %= 64;
    }
    if (size > 0)
        std::memcpy(m_buffer.data(), in, size);
    // Fewer than 64 bytes remain; 0 when the input ended on a block boundary.
    m_buffered = size;
}

QByteArray TSha256::Result()
{
    // 0x80, zeros to 56 bytes of a block, then the length in bits, big-endian.
    const uint64_t bits = m_length * 8;
    unsigned char tail[72] = {0x80};
    // The zeros count includes the 0x80 byte: 10 buffered gives 46 zeros plus 8 length bytes,
    // ending at 64; 60 buffered gives 60 plus 8, ending at 128, a second block. The largest tail,
    // 56 buffered, is 64 plus 8, which is why tail has 72 bytes.
    const size_t zeros = (m_buffered < 56 ? 56 : 120) - m_buffered;
    for (int i = 0; i < 8; ++i)
        tail[zeros + size_t(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // The bit length is taken before this Add, which raises m_length; the tail ends exactly on a
    // block boundary, so nothing stays buffered.
    Add(QByteArrayView(reinterpret_cast<const char*>(tail), qsizetype(zeros + 8)));
    QByteArray digest(32, Qt::Uninitialized);
    // Each state word is written big-endian, most significant byte first.
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = char(m_state[size_t(i)] >> (24 - 8 * b));
    }
    return digest;
}
