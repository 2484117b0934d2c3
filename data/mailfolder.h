#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Mail on disk as the learned filter reads it: one message file (.eml), an mbox file
// (messages after "From " lines, ">From " unquoted), a maildir (its cur/ and new/), or
// a folder of message files. Each message is handed on whole with a name for it (the
// file, or the mbox and the message's number); the handler returns false to stop.
// False when the path cannot be read, with the reason in error. A file of a folder that
// cannot be read, and a message file over MaxMessageBytes, are named to problem with
// the reason, and the rest is read all the same. A file (or an mbox's message) that is
// not mail (IsMail) is never handed on: it is named to notMail, or else to problem.
using TMessageHandler = std::function<bool(const QByteArray& message, const QString& name)>;
using TMailProblemHandler = std::function<void(const QString& name, const QString& reason)>;
using TNotMailHandler = std::function<void(const QString& name, bool inMbox)>;
bool ReadMailAt(const QString& path, const TMessageHandler& handler, QString* error = nullptr,
                const TMailProblemHandler& problem = {}, const TNotMailHandler& notMail = {});

// A message file larger than this is skipped (an mbox's message is read up to it).
constexpr qint64 MaxMessageBytes = 64 * 1024 * 1024;

// How many messages ReadMailAt would hand on (for a progress bar); -1 when unreadable.
int CountMailAt(const QString& path);

// Whether bytes begin as a mail does: the first line a header field ("Name: value"; an
// mbox "From " line may come before it), and the header block (up to the first empty
// line) text: no NUL byte, at most a tenth control bytes and at most three quarters
// control and 8-bit bytes together.
bool IsMail(const QByteArray& bytes);

// Why path gives no mail to learn from, as a sentence to show ("\"…\" does not exist.",
// "The folder \"…\" holds no mail files."); empty when it holds mail. A folder is read
// only up to its first mail file, and each file only up to its header block.
QString NoMailAt(const QString& path);

// The sentences of NoMailAt, for those who found it out by reading.
QString MissingMailPathText(const QString& path);
QString NoMailFilesText(const QString& folder, int notMailFiles);

// "12 files are not mail", "1 file is not mail", with ", 2 mbox messages are not mail"
// where an mbox held some; empty when both are 0.
QString NotMailText(int files, int mboxMessages);

// "1 message", "30 messages": a count with its noun in the right number.
QString CountedText(int count, const QString& one, const QString& many);
