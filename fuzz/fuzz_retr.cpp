// libFuzzer target: arbitrary bytes as a RETR reply, through the message parser and
// both decoders. Beyond the sanitizers it checks that the parser never reads a line
// past the reply's "." line.
#include "platform/attachmentfolder.h"
#include "transport/messageparser.h"
#include "transport/partdecode.h"
#include "transport/sockerror.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// The reply's lines from memory; like the socket it raises when no line can come.
class BufferLines : public IReplyLines {
public:
    explicit BufferLines(QByteArrayView data) : m_data(data) {}
    QByteArrayView ReadLine() override
    {
        if (m_sawEnd)
            m_readPastEnd = true;
        const qsizetype lf = m_data.indexOf('\n', m_position);
        if (lf < 0)
            throw ESockError("Connection closed by server");
        const QByteArrayView line = m_data.sliced(m_position, lf + 1 - m_position);
        m_position = lf + 1;
        if (line == QByteArrayView(".\r\n") || line == QByteArrayView(".\n"))
            m_sawEnd = true;
        return line;
    }
    bool ReadPastEnd() const { return m_readPastEnd; }

private:
    QByteArrayView m_data;
    qsizetype m_position = 0;
    bool m_sawEnd = false;
    bool m_readPastEnd = false;
};

const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/quarrow-fuzz-XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        TAttachmentFolder folder(QByteArray::fromStdString(Folder().string()));
        TMailMessage message;
        TPartDecoder decoder;
        BufferLines lines(input);
        TMessageParser parser(lines, message, decoder, folder);
        try {
            parser.Parse();
        } catch (const Exception&) {
            // Running out of lines (no "." line) or a file failure is an ordinary end.
        }
        if (lines.ReadPastEnd())
            std::abort();
    }
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        std::filesystem::remove_all(entry.path());

    for (DecodeMethods method : {DecodeMethods::uuMime, DecodeMethods::uuCode}) {
        QByteArray copy = input.toByteArray();
        QBuffer in(&copy), out;
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        TPartDecoder decoder;
        decoder.Method = method;
        decoder.Decode(in, out);
    }
    return 0;
}
