#include "transport/messageparser.h"

#include "platform/attachmentfolder.h"
#include "transport/partdecode.h"
#include "transport/pop3reply.h"

#include <cstring>
#include <exception>

namespace {

const QByteArray kWorkFile = "Temp.mme";
const QByteArray kNamelessPart = "text.tmp";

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

QByteArray Upper(QByteArrayView text)
{
    return text.toByteArray().toUpper();
}

QByteArray Tail(QByteArrayView line, qsizetype position)
{
    return line.size() > position ? line.sliced(position).first(std::min<qsizetype>(line.size() - position, 256)).toByteArray()
                                  : QByteArray();
}

// The text between the first and the second double quote (to the end when there
// is no second one); empty when there is none.
QByteArray Quoted(QByteArrayView line)
{
    const qsizetype first = line.indexOf('"');
    if (first < 0)
        return {};
    const qsizetype second = line.indexOf('"', first + 1);
    return (second < 0 ? line.sliced(first + 1) : line.sliced(first + 1, second - first - 1)).toByteArray();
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
    QByteArrayView raw;
    bool inContentType = false;
    while (NextLine(raw)) {
        const QByteArrayView line = WithoutTerminator(raw);
        if (PartMode == TPartMode::Header)
            m_message.Header.append(line.toByteArray());
        if (line.isEmpty())
            break;
        // A folded Content-Type goes on in lines that start with a blank (its charset
        // often stands there).
        const bool continues = line.front() == ' ' || line.front() == '\t';
        if (continues && inContentType && ContentType.size() < 1024) {
            ContentType += ' ' + line.trimmed().toByteArray();
            m_blockContentType = ContentType;
        } else if (!continues) {
            inContentType = false;
        }
        const QByteArray upper = Upper(line);
        const qsizetype blank = upper.indexOf(' ');
        const QByteArrayView firstWord = QByteArrayView(upper).first(blank < 0 ? upper.size() : blank);
        if (firstWord == QByteArrayView("SUBJECT:")) {
            m_message.Subject = Tail(line, 8);
        } else if (firstWord == QByteArrayView("FROM:")) {
            m_message.From = Tail(line, 6);
        } else if (firstWord == QByteArrayView("CONTENT-TYPE:")) {
            ContentType = Tail(line, 14);
            m_blockContentType = ContentType;
            inContentType = true;
        } else if (firstWord == QByteArrayView("MESSAGE-ID:")) {
            m_message.MessageId = Tail(line, 12);
        }
        if (const qsizetype at = upper.indexOf("BOUNDARY="); at >= 0) {
            const QByteArray rest = Tail(line, at + 9);
            if (rest.startsWith('"')) {
                Boundary = Quoted(rest);
            } else {
                // An unquoted boundary is a token: it ends at ';' or a blank.
                qsizetype end = 0;
                while (end < rest.size() && rest[end] != ';' && rest[end] != ' ' && rest[end] != '\t')
                    ++end;
                Boundary = rest.left(end);
            }
        }
        if (upper.contains("CONTENT-TRANSFER-ENCODING"))
            TransferEncoding = Tail(line, 27);
        if (upper.contains("FILENAME") || upper.contains("NAME"))
            AttachFileName = Quoted(line);
    }
    if (PartMode == TPartMode::Header)
        PartMode = TPartMode::Text;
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
