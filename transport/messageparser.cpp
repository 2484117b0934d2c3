#include "transport/messageparser.h"

#include "platform/attachmentfolder.h"
#include "transport/mimeheader.h"
#include "transport/partdecode.h"
#include "transport/pop3reply.h"

#include <cstring>
#include <exception>

namespace {

const QByteArray kWorkFile = "Temp.mme";
const QByteArray kNamelessPart = "text.tmp";
constexpr qsizetype kMaxField = 64 * 1024; // one unfolded header field is cut here

using pop3::WithoutTerminator;

// Whether the line holds the boundary anywhere. Every line of every part is searched,
// so this looks for the boundary's first byte with memchr and compares only there.
bool Contains(QByteArrayView line, const QByteArray& boundary)
{
    const qsizetype n = boundary.size();
    if (n == 0 || line.size() < n)
        return false;
    const char first = boundary[0];
    const char* p = line.data();
    const char* last = line.data() + line.size() - n;
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, first, size_t(last - p + 1)));
        if (!p)
            return false;
        if (std::memcmp(p + 1, boundary.constData() + 1, size_t(n - 1)) == 0)
            return true;
        ++p;
    }
    return false;
}

} // namespace

TMessageParser::TMessageParser(IReplyLines& lines, TMailMessage& message, TPartDecoder& decoder,
                               TAttachmentFolder& folder, Report report)
    : m_lines(lines), m_message(message), m_decoder(decoder), m_folder(folder), m_report(std::move(report))
{
}

// The next line of the reply, dot-stuffing undone; false at the "." line, and for
// ever after it.
bool TMessageParser::NextLine(QByteArrayView& line)
{
    if (m_ended)
        return false;
    line = m_lines.ReadLine();
    if (WithoutTerminator(line) == QByteArrayView(".")) {
        m_ended = true;
        return false;
    }
    if (line.startsWith(".."))
        line = line.sliced(1);
    return true;
}

TMessageParser::Stop TMessageParser::Classify(QByteArrayView line) const
{
    // The innermost multipart first: its boundary may contain an outer one.
    for (int level = int(m_boundaries.size()) - 1; level >= 0; --level) {
        if (Contains(line, m_boundaries[size_t(level)]))
            return Stop{false, level, WithoutTerminator(line).endsWith("--")};
    }
    return Stop{false, -1, false};
}

// Reads lines until one holds the boundary of a multipart above `belowLevel`.
TMessageParser::Stop TMessageParser::SkipUntilBoundary(int belowLevel)
{
    QByteArrayView line;
    while (NextLine(line)) {
        const Stop stop = Classify(line);
        if (stop.level >= 0 && stop.level < belowLevel)
            return stop;
    }
    return Stop{};
}

void TMessageParser::ReadToEnd()
{
    QByteArrayView line;
    while (NextLine(line)) {
    }
}

void TMessageParser::ParseHeader()
{
    // Every header block starts afresh: a part without a file name or an encoding of
    // its own does not inherit the previous part's.
    TransferEncoding.clear();
    Boundary.clear();
    AttachFileName.clear();
    m_blockContentType.clear();
    m_dispositionName.clear();
    m_typeName.clear();
    QByteArray field; // the field being read, its continuation lines appended
    QByteArrayView raw;
    while (NextLine(raw)) {
        const QByteArrayView line = WithoutTerminator(raw);
        if (PartMode == TPartMode::Header)
            m_message.Header.append(line.toByteArray());
        if (line.isEmpty())
            break;
        const bool continues = line.front() == ' ' || line.front() == '\t';
        if (continues && !field.isEmpty()) {
            if (field.size() < kMaxField)
                field += line.first(std::min(line.size(), kMaxField - field.size())); // unfolded: CR LF removed
        } else {
            TakeField(field);
            field = line.first(std::min(line.size(), kMaxField)).toByteArray();
        }
    }
    TakeField(field);
    // A file name given by Content-Disposition comes before the one of Content-Type.
    AttachFileName = m_dispositionName.isEmpty() ? m_typeName : m_dispositionName;
    if (PartMode == TPartMode::Header)
        PartMode = TPartMode::Text;
}

// One unfolded field of a header block: names without regard to case, up to the
// colon; structured values by RFC 2045 and RFC 2231.
void TMessageParser::TakeField(const QByteArray& text)
{
    THeaderField field;
    if (text.isEmpty() || !SplitHeaderField(text, field))
        return;
    const QByteArray value = field.value.trimmed();
    const bool messageHeader = PartMode == TPartMode::Header;
    if (messageHeader && field.Is("Subject")) {
        m_message.Subject = field.value.left(256); // its blank after the colon kept
    } else if (messageHeader && field.Is("From")) {
        m_message.From = value.left(256);
    } else if (messageHeader && field.Is("Message-ID")) {
        m_message.MessageId = value.left(256);
    } else if (field.Is("Content-Type")) {
        ContentType = value.left(1024);
        m_blockContentType = ContentType;
        const TMimeValue type = ParseMimeValue(ContentType);
        Boundary = type.Param("boundary");
        m_typeName = type.Param("name");
    } else if (field.Is("Content-Transfer-Encoding")) {
        TransferEncoding = value.left(256);
    } else if (field.Is("Content-Disposition")) {
        m_dispositionName = ParseMimeValue(value).Param("filename");
    }
}

TMessageParser::Stop TMessageParser::ParseMultipart(QByteArray boundary)
{
    if (boundary.isEmpty())
        return SkipUntilBoundary(int(m_boundaries.size()));
    m_boundaries.push_back(boundary);
    const int level = int(m_boundaries.size()) - 1;
    Stop stop = SkipUntilBoundary(level + 1); // the preamble
    for (;;) {
        if (stop.end || stop.level < level)
            break; // the reply or an outer multipart ended this one
        if (stop.closing) {
            stop = level == 0 ? Stop{} : SkipUntilBoundary(level); // the epilogue
            break;
        }
        ParseHeader();
        if (m_blockContentType.toLower().contains("multipart") && !Boundary.isEmpty() && Boundary != boundary)
            stop = ParseMultipart(Boundary); // nested: its parts are leaves like any other
        else
            stop = ExtractPart();
    }
    m_boundaries.pop_back();
    return stop;
}

TMessageParser::Stop TMessageParser::ExtractPart()
{
    const bool toFile = PartMode == TPartMode::File;
    QByteArray name;
    TOutputFile work;
    TOutputFile target;
    bool encoded = false;
    if (toFile) {
        work = m_folder.CreateReplacing(kWorkFile);
        m_message.Body.append("\r\nFile \"" + TAttachmentFolder::SafeName(AttachFileName) + "\" extracted");
    }
    if (m_report)
        m_report("Extracting file");
    if (toFile) {
        name = TAttachmentFolder::SafeName(AttachFileName);
        if (name.isEmpty())
            name = kNamelessPart;
        const QByteArray encoding = TransferEncoding.toLower();
        const bool uu = encoding.contains("x-uuencode");
        encoded = uu || encoding.contains("base64");
        if (encoded) {
            target = m_folder.CreateUnique(name);
            m_decoder.Method = uu ? DecodeMethods::uuCode : DecodeMethods::uuMime;
            if (m_report)
                m_report("Decoding file");
            m_decoder.BeginDecode();
        }
    }

    if (!toFile) {
        m_message.BodyContentType = m_blockContentType;
        m_message.BodyTransferEncoding = TransferEncoding;
    }
    Stop stop;
    QByteArray decoded;
    QByteArrayView line;
    while (NextLine(line)) {
        stop = Classify(line);
        if (stop.level >= 0)
            break;
        stop = Stop{};
        if (!toFile) {
            m_message.Body.append(WithoutTerminator(line).toByteArray());
            continue;
        }
        work.Write(line);
        if (encoded) {
            m_decoder.DecodeLine(line, decoded);
            if (decoded.size() >= 65536) {
                target.Write(decoded);
                decoded.resize(0);
            }
        }
    }

    if (toFile) {
        work.Finish();
        if (encoded) {
            target.Write(decoded);
            target.Finish();
            m_decoder.EndDecode();
        } else {
            // A failed rename leaves the part in the work file, still listed by name.
            m_folder.RenameUnique(kWorkFile, name);
        }
        m_message.Attachments.append(name);
    } else {
        m_message.BodyTextLines = m_message.Body.size();
    }
    PartMode = TPartMode::File;
    return stop;
}

void TMessageParser::Parse()
{
    PartMode = TPartMode::Header;
    ContentType.clear();
    m_ended = false;
    try {
        ParseHeader();
        if (ContentType.toLower().contains("multipart")) {
            ParseMultipart(Boundary);
        } else if (TransferEncoding.toUpper().contains("BASE64")) {
            PartMode = TPartMode::File;
            ExtractPart();
            // The decoded text of a base64 body is the body.
            const QByteArray text = m_folder.ReadAll(m_message.Attachments.first());
            QList<QByteArray> lines = text.split('\n');
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            for (QByteArray& l : lines) {
                if (l.endsWith('\r'))
                    l.chop(1);
            }
            m_message.Body = lines;
            m_message.BodyContentType = ContentType;
            m_message.BodyTransferEncoding.clear(); // decoded already
            m_message.BodyTextLines = lines.size();
        } else {
            ExtractPart();
        }
        ReadToEnd();
    } catch (const EFileError&) {
        // Keep the session in step with the server, then report the file failure.
        const std::exception_ptr failure = std::current_exception();
        try {
            ReadToEnd();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
}

namespace {

// The lines of a stored message as the server would send them: dot-stuffed, CR LF,
// ended by the "." line.
class StoredLines : public IReplyLines {
public:
    explicit StoredLines(const QByteArray& bytes) : m_bytes(bytes) {}
    QByteArrayView ReadLine() override
    {
        if (m_done)
            throw Exception("The stored message ended");
        if (m_at >= m_bytes.size()) {
            m_done = true;
            m_line = ".\r\n";
            return m_line;
        }
        qsizetype end = m_bytes.indexOf('\n', m_at);
        if (end < 0)
            end = m_bytes.size();
        QByteArrayView line = QByteArrayView(m_bytes).sliced(m_at, end - m_at);
        m_at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        m_line.clear();
        if (line.startsWith('.'))
            m_line += '.';
        m_line.append(line).append("\r\n");
        return m_line;
    }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
    QByteArray m_line;
    bool m_done = false;
};

} // namespace

void ParseStoredMessage(const QByteArray& bytes, TMailMessage& message, TPartDecoder& decoder,
                        TAttachmentFolder& folder)
{
    StoredLines lines(bytes);
    TMessageParser parser(lines, message, decoder, folder);
    parser.Parse();
}
