#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

// SHA-256 fed piece by piece: the lessons' ids digest every header block learned, so
// where the processor has the SHA instructions it uses them (several times as fast as
// the portable rounds, which serve elsewhere).
class TSha256 {
public:
    // accelerated: false keeps to the portable rounds (for tests).
    explicit TSha256(bool accelerated = true);
    void Add(QByteArrayView data);
    // The 32 bytes of the digest; the hash is spent.
    QByteArray Result();
    // Whether this processor has the SHA instructions.
    static bool Accelerated();

private:
    void Compress(const unsigned char* blocks, size_t count);

    std::array<uint32_t, 8> m_state;
    std::array<unsigned char, 64> m_buffer;
    size_t m_buffered = 0;
    uint64_t m_length = 0;
    bool m_accelerated;
};
