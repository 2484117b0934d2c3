#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

// The tokens the learned filter judges a message by, all taken from its header block
// (and the first body lines when the user asks for them): each a short text whose
// prefix names where it came from ("s:" a word of the subject, "fd:" the sender's
// domain, "h:" a field's name...). Each token appears once per message.
//
// What a sweeper sees is the header block alone, so the tokens look at its shape as
// much as at its words: the words of the subject and of the display name (decoded,
// case folded, with a mark for shouting), the sender's address and domains, whether
// Reply-To and Return-Path agree with From, the hosts and networks of the Received
// lines, the names of the fields and which follows which, the charsets of encoded
// words, the shape of the Message-ID and whether its domain is the sender's, the
// mailer, the top part's Content-Type, and how far the Date lies from the time the
// first Received line gives.
QList<QByteArray> SpamTokens(const QByteArray& headerBlock, const QList<QByteArray>& bodyLines = {});

// The same tokens with their hashes (SpamTokenHash), their texts one after another in
// one buffer: a list is filled again and again without an allocation per token, which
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
void CollectSpamTokens(TSpamTokenList& tokens, QByteArrayView headerBlock, const QList<QByteArray>& bodyLines = {});

// The header block of a whole message (everything before its first empty line, line
// ends kept) and, where asked, its first lines of body.
QByteArray HeaderBlockOf(const QByteArray& message);
QList<QByteArray> FirstBodyLines(const QByteArray& message, int count);
// The body lines a summary holds after its header block (TOP n K: dot-stuffing undone,
// the closing "." gone), at most TLearnedSettings::MaxBodyLines of them.
QList<QByteArray> SummaryBodyLines(const QByteArray& summary);
