#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QString>

// A file that could not be created, opened or written: "Cannot create file <path>".
class EFileError : public Exception {
public:
    using Exception::Exception;
};

// A file being written inside the attachment folder. Writes are buffered and every
// byte is checked to reach the file; Finish reports the first failure.
class TOutputFile {
public:
    TOutputFile() = default;
    TOutputFile(int fd, QByteArray path) : m_fd(fd), m_path(std::move(path)) {}
    TOutputFile(TOutputFile&& other) noexcept;
    TOutputFile& operator=(TOutputFile&& other) noexcept;
    ~TOutputFile();

    void Write(QByteArrayView bytes);
    // Writes what is buffered and closes; raises EFileError when any write failed.
    void Finish();

private:
    void Flush();

    int m_fd = -1;
    QByteArray m_path;
    QByteArray m_buffer;
};

// The folder that retrieved messages put their files into. Names come from messages,
// that is from outside: every file is created inside this folder only, exclusively,
// never through an existing entry or link.
class TAttachmentFolder {
public:
    // path: the folder (a trailing separator is optional; empty means the current
    // folder). Raises EFileError when it cannot be opened.
    explicit TAttachmentFolder(const QByteArray& path);
    ~TAttachmentFolder();
    TAttachmentFolder(const TAttachmentFolder&) = delete;
    TAttachmentFolder& operator=(const TAttachmentFolder&) = delete;

    // A name from a message made safe: its last path component only, no control
    // characters, not "." or "..", at most 200 bytes. Empty when nothing is left.
    static QByteArray SafeName(QByteArrayView raw);
    // The k-th numbered form of a name: base_k.ext ("report.txt" -> "report_1.txt";
    // "a.b.c" -> "a_1.b"; "readme" -> "readme_1.").
    static QByteArray NumberedName(const QByteArray& name, int k);

    // Creates the file name, or when it is taken the first free numbered name;
    // name is updated to the one used.
    TOutputFile CreateUnique(QByteArray& name);
    // Creates the file name afresh: an existing entry of that name is removed (not
    // followed) first. For the folder's own work file.
    TOutputFile CreateReplacing(const QByteArray& name);
    // Gives the file `from` the name `to`, or the first free numbered form of it
    // (to is updated); nothing is replaced. False when it could not be done.
    bool RenameUnique(const QByteArray& from, QByteArray& to);
    // The content of a file of the folder (no link is followed).
    QByteArray ReadAll(const QByteArray& name) const;
    QByteArray PathOf(const QByteArray& name) const;

private:
    int m_dirFd = -1;
    QByteArray m_path; // with a trailing separator, or empty
};
