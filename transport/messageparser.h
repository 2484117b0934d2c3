#pragma once

#include "transport/mailmessage.h"

#include <QByteArray>

#include <functional>
#include <vector>

class TAttachmentFolder;
class TOutputFile;
class TPartDecoder;

// Where the lines of a RETR reply come from: the socket, or a buffer in tests and
// fuzzing. A line comes with its LF; the view is valid until the next call. Raises
// when no line can come (the connection closed, the buffer is used up).
class IReplyLines {
public:
    virtual ~IReplyLines() = default;
    virtual QByteArrayView ReadLine() = 0;
};

enum class TPartMode { File = 0, Text = 1, Header = 2 };

// Splits a RETR reply, in one forward pass, into a TMailMessage and the files of its
// parts. It reads up to the reply's "." line and never past it, whatever the message
// looks like. Base64 and x-uuencode parts are decoded as they arrive.
class TMessageParser {
public:
    using Report = std::function<void(const char* status)>;

    TMessageParser(IReplyLines& lines, TMailMessage& message, TPartDecoder& decoder, TAttachmentFolder& folder,
                   Report report = {});

    // Reads the whole reply, fills the message and writes the files. When a file
    // cannot be written the rest of the reply is still read (the session stays in
    // step) and the failure is raised afterwards.
    void Parse();

    // The parsing state as the last header block left it.
    QByteArray ContentType;
    QByteArray TransferEncoding;
    QByteArray Boundary;
    QByteArray AttachFileName;
    TPartMode PartMode = TPartMode::Header;

private:
    // A line that ends a part: the end of the reply, or a line holding the boundary
    // of the multipart at `level` (0 the outermost), a closing delimiter or not.
    struct Stop {
        bool end = true;
        int level = -1;
        bool closing = false;
    };

    bool NextLine(QByteArrayView& line);
    Stop Classify(QByteArrayView line) const;
    Stop SkipUntilBoundary(int belowLevel);
    void ParseHeader();
    void TakeField(const QByteArray& text);
    Stop ParseMultipart(QByteArray boundary);
    Stop ExtractPart();
    void ReadToEnd();

    IReplyLines& m_lines;
    TMailMessage& m_message;
    TPartDecoder& m_decoder;
    TAttachmentFolder& m_folder;
    Report m_report;
    bool m_ended = false;
    QByteArray m_blockContentType; // the Content-Type of the last header block only
    QByteArray m_dispositionName;  // filename of the block's Content-Disposition
    QByteArray m_typeName;         // name of the block's Content-Type
    std::vector<QByteArray> m_boundaries; // of the multiparts being read, outermost first
};

// Parses a whole message as stored in a file (not dot-stuffed, any line ends) as the
// reply to RETR would bring it.
void ParseStoredMessage(const QByteArray& bytes, TMailMessage& message, TPartDecoder& decoder,
                        TAttachmentFolder& folder);
