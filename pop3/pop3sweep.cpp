// The sweep of TPop3Session: each marked message fetched into its keeper (pipelined
// where the server allows), its DELE only once a Commit of the keeper made it safe, every
// reply read in order.
#include "pop3/pop3session.h"

#include "transport/pop3reply.h"
#include "pop3/sessionparts.h"

#include <algorithm>
#include <exception>
#include <utility>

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
    int fetching = 0;   // the fetches among them
    QList<int> waiting; // steps kept since the keeper's last Commit
    QList<int> safe;    // steps the keeper has made safe, their DELEs not sent yet
    const bool pipelined = Pipelining();
    const qsizetype window = pipelined ? std::max(PipelineWindow, 1) : 1;
    const qsizetype batch = std::max(KeepBatch, 1);
    qsizetype next = 0;
    bool stopped = false;
    auto command = [&](bool fetch, int step) {
        const TSweepStep& s = steps[step];
        inFlight.append({fetch, step});
        fetching += fetch;
        return (fetch ? (s.headerOnly ? Command("TOP", s.number) + " 0" : Command("RETR", s.number))
                      : Command("DELE", s.number))
               + "\r\n";
    };
    // The DELEs of messages made safe (with PIPELINING all at once, else one at a time),
    // then, unless only DELEs may go, new messages while the window has room and no stop
    // was asked. With a keeper and PIPELINING the window counts the fetches: a DELE's
    // reply is one short line.
    auto topUp = [&](bool fetches) {
        QByteArray commands;
        while (!safe.isEmpty() && (pipelined || inFlight.isEmpty()))
            commands += command(false, safe.takeFirst());
        while (fetches && !stopped && next < steps.size()
               && (keeper && pipelined ? fetching : inFlight.size()) < window) {
            if (stop && stop()) {
                stopped = true;
                break;
            }
            commands += command(keeper != nullptr, int(next++));
        }
        if (!commands.isEmpty())
            SendBuffer(commands);
    };
    // One Commit makes the kept messages safe; one that fails leaves them unremoved.
    auto commit = [&] {
        const QList<int> kept = std::exchange(waiting, {});
        keeper->Commit();
        safe += kept;
    };
    auto take = [&] {
        const InFlight pending = inFlight.takeFirst();
        fetching -= pending.fetch;
        return pending;
    };
    // Reads (and forgets) every reply still owed, nothing may stay in the stream; the
    // messages already safe are still removed.
    auto drain = [&] {
        for (topUp(false); !inFlight.isEmpty(); topUp(false)) {
            const InFlight pending = take();
            const QByteArray reply = ReadLn();
            if (pending.fetch && pop3::IsPositive(reply))
                ReadMultiline();
            else if (!pending.fetch && pop3::IsExactlyPositive(reply) && deleted)
                deleted(steps[pending.step].number); // accepted before the way out
        }
    };
    try {
        for (;;) {
            // The kept messages are made safe once a batch is full, or when no more
            // fetches come before their DELEs are due.
            if (!waiting.isEmpty()
                && (waiting.size() >= batch || (fetching == 0 && (stopped || next == steps.size()))))
                commit();
            topUp(true);
            if (inFlight.isEmpty())
                break;
            const InFlight pending = take();
            const TSweepStep& step = steps[pending.step];
            const QByteArray reply = ReadLn();
            if (pending.fetch) {
                if (!pop3::IsPositive(reply))
                    throw Exception(reply);
                keeper->Start(step.number);
                ReadMultilineInto(*keeper, step);
                keeper->Finish(step.number); // its DELE only once a Commit made it safe
                waiting.append(pending.step);
            } else {
                if (!pop3::IsExactlyPositive(reply)) {
                    // No more DELEs. The replies in flight first (the DELEs among them
                    // that the server accepted count), so that a handler's QUIT is
                    // answered in step.
                    waiting.clear();
                    safe.clear();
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
        // The messages kept whole before the failure are still removed, once safe.
        try {
            if (!waiting.isEmpty())
                commit();
        } catch (...) {
            // The first failure is the one to report.
        }
        drain();
        std::rethrow_exception(failure);
    }
    if (!stopped)
        ReportStatus(1, "Messages Deleted");
    return !stopped;
}
