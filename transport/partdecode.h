#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

class QIODevice;

enum class DecodeMethods { uuMime = 0, uuCode = 1 };

// Decodes the body of a base64 (uuMime) or uuencoded (uuCode) part line by line.
// Lines may be fed one at a time as they arrive (BeginDecode, DecodeLine, EndDecode)
// or read from a device (Decode). Lines of any length are taken, with or without a
// CR before their LF, and a last line without LF.
class TPartDecoder : public QObject {
    Q_OBJECT
public:
    explicit TPartDecoder(QObject* owner = nullptr);

    DecodeMethods Method = DecodeMethods::uuMime;
    std::function<void()> OnBeginDecode;
    std::function<void()> OnEndDecode;

    // Decodes the input from its current position to its end into output.
    void Decode(QIODevice& input, QIODevice& output);

    // Incremental use: the decoded bytes of each line are appended to `out`.
    void BeginDecode();
    void DecodeLine(QByteArrayView line, QByteArray& out);
    void EndDecode();
    // True once the data has ended ("=" padding, a uuencode zero-count line).
    bool Finished() const { return m_finished; }

private:
    void DecodeMimeLine(QByteArrayView line, QByteArray& out);
    void DecodeUuLine(QByteArrayView line, QByteArray& out);

    bool m_finished = false;
    bool m_started = false; // uuencode: a data line has been seen
};
