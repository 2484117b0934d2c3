// The sweep of TPop3Session: each marked message fetched into its keeper (pipelined
// where the server allows), its DELE only once it is kept, every reply read in order.
#include "pop3/pop3session.h"

#include "transport/pop3reply.h"
#include "pop3/sessionparts.h"

#include <algorithm>
#include <exception>

using pop3::BusyMark;
using pop3::Command;

// Reads a multi-line reply up to its "." line and drops it.
void TPop3Session::ReadMultiline()
{
    while (pop3::WithoutTerminator(ReadLnView()) != QByteArrayView("."))
        ;
}

// The body of a multi-line reply up to its "." line into the keeper, dot-unstuffed with
// CR LF line ends, in pieces of about 64 KB. Beyond the step's limit the rest is read
// and dropped (up to as much again; then the connection is closed) and the message is
// not kept. A keeper that throws gets no more; the reply is still read to its end.
void TPop3Session::ReadMultilineInto(IMessageKeeper& keeper, const TSweepStep& step)
{
    const qint64 limit = FetchLimit(step);
    QByteArray piece;
    qint64 total = 0;
    bool keeping = true;
    std::exception_ptr failure;
    auto flush = [&] {
        if (keeping && !piece.isEmpty()) {
            try {
                keeper.Append(piece);
            } catch (...) {
                failure = std::current_exception();
                keeping = false;
                keeper.Discard();
            }
        }
        piece.clear();
    };
    for (;;) {
        QByteArrayView line = pop3::WithoutTerminator(ReadLnView());
        if (line == QByteArrayView("."))
            break;
        if (line.startsWith(".."))
            line = line.sliced(1);
        total += line.size() + 2;
        if (total > limit) {
            if (keeping) {
                keeping = false;
                piece.clear();
                keeper.Discard();
            }
            if (total > 2 * limit) {
                DropConnection();
                throw ESockError("The server sent more than " + QByteArray::number(2 * limit) + " bytes for message "
                                 + QByteArray::number(step.number) + ", which it listed as "
                                 + QByteArray::number(step.listedBytes)
                                 + " bytes, and did not stop. The connection was closed; nothing of this sweep was "
                                   "deleted.");
            }
            continue;
        }
        if (keeping) {
            piece.append(line).append("\r\n");
            if (piece.size() >= (1 << 16))
                flush();
        }
    }
    flush();
    if (failure)
        std::rethrow_exception(failure);
    if (total > limit)
        throw EMessageOverrun("The server sent " + QByteArray::number(total) + " bytes for message "
                                  + QByteArray::number(step.number) + ", which it listed as "
                                  + QByteArray::number(step.listedBytes)
                                  + " bytes. It was not kept and not deleted.",
                              step.number);
}

bool TPop3Session::SweepMessages(const QList<TSweepStep>& steps, IMessageKeeper* keeper,
                                 const std::function<bool()>& stop, const std::function<void(int)>& deleted)
{
    if (m_sessionBusy)
        return true;
    BusyMark busy(m_sessionBusy);
    EnsureConnected();
    struct InFlight {
        bool fetch; // RETR or TOP; else DELE
        int step;
    };
    QList<InFlight> inFlight;
    const qsizetype window = Pipelining() ? std::max(PipelineWindow, 1) : 1;
    qsizetype next = 0;
    bool stopped = false;
    auto send = [&](bool fetch, int step) {
        const TSweepStep& s = steps[step];
        SendBuffer((fetch ? (s.headerOnly ? Command("TOP", s.number) + " 0" : Command("RETR", s.number))
                          : Command("DELE", s.number))
                   + "\r\n");
        inFlight.append({fetch, step});
    };
    // Reads (and forgets) every reply still owed: nothing may stay in the stream.
    auto drain = [&] {
        while (!inFlight.isEmpty()) {
            const InFlight pending = inFlight.takeFirst();
            const QByteArray reply = ReadLn();
            if (pending.fetch && pop3::IsPositive(reply))
                ReadMultiline();
            else if (!pending.fetch && pop3::IsExactlyPositive(reply) && deleted)
                deleted(steps[pending.step].number); // accepted before the way out
        }
    };
    try {
        while (next < steps.size() || !inFlight.isEmpty()) {
            // Top up: new messages while the window has room and no stop was asked.
            while (!stopped && next < steps.size() && inFlight.size() < window) {
                if (stop && stop()) {
                    stopped = true;
                    break;
                }
                send(keeper != nullptr, int(next++));
            }
            if (inFlight.isEmpty())
                break;
            const InFlight pending = inFlight.takeFirst();
            const TSweepStep& step = steps[pending.step];
            const QByteArray reply = ReadLn();
            if (pending.fetch) {
                if (!pop3::IsPositive(reply))
                    throw Exception(reply);
                keeper->Start(step.number);
                ReadMultilineInto(*keeper, step);
                keeper->Finish(step.number); // the DELE only once the message is kept
                send(false, pending.step);
            } else {
                if (!pop3::IsExactlyPositive(reply)) {
                    // The replies in flight first (the DELEs among them that the server
                    // accepted count), so that a handler's QUIT is answered in step.
                    drain();
                    if (OnFailure)
                        OnFailure();
                    throw Exception(reply);
                }
                if (deleted)
                    deleted(step.number);
            }
        }
    } catch (const ESockError&) {
        throw; // the connection is gone: nothing more to read
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        drain();
        std::rethrow_exception(failure);
    }
    if (!stopped)
        ReportStatus(1, "Messages Deleted");
    return !stopped;
}
