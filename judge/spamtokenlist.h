#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

// The tokens of one message (SpamTokens, judge/spamtokens.h) with their hashes
// (SpamTokenHash), their texts one after another in one buffer: a list is filled again and again without an allocation per token, which
// is what judging thousands of header blocks at once needs.
class TSpamTokenList {
public:
    static constexpr int MaxTokens = 600;

    TSpamTokenList();
    void Clear();
    qsizetype size() const { return qsizetype(m_hashes.size()); }
    quint64 Hash(qsizetype i) const { return m_hashes[size_t(i)]; }
    QByteArrayView Text(qsizetype i) const;
    QList<QByteArray> ToList() const;

    // Adds the token made of these parts, one after another, unless the message has it
    // already; lowered: its ASCII capitals are made small.
    void Add(std::initializer_list<QByteArrayView> parts, bool lowered = false);
    void Add(QByteArrayView prefix, QByteArrayView text) { Add({prefix, text}); }

private:
    // Copies the parts to the end of m_text (lowered where asked) and returns the hash of
    // what it wrote.
    template <bool Lowered>
    quint64 Append(std::initializer_list<QByteArrayView> parts);
    // Open addressing over the hashes: each slot holds an index + 1 into m_hashes, 0 a
    // free slot; never more than a third full.
    bool Insert(quint64 hash);
    std::array<quint16, 2048> m_slots;
    std::vector<quint64> m_hashes;
    std::vector<quint32> m_ends; // where each token's text ends in m_text
    // The texts one after another: written byte by byte as they are hashed, without the
    // zeroing a string's resize would do.
    std::unique_ptr<char[]> m_text;
    size_t m_textSize = 0;
    size_t m_textCapacity = 0;
};
