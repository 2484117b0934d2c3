/*
 * Turns connection failures into the WinSock-style texts the program reports. WinsockErrorNumber
 * maps one of Qt's socket errors to a WinSock number, and LookupErrorMessage finds that number's
 * text in the fixed table and puts the number in front of it. Passing one's result to the other
 * turns ConnectionRefusedError into "10061:Connection refused". Neither function keeps any state.
 */
#include "transport/sockerror.h"

#include <array>
#include <utility>

namespace {

// WinSock 1.1 error numbers and their texts; the numbers are what users and logs know.
constexpr std::array<std::pair<int, const char*>, 50> kSocketErrors{{
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
}};

} // namespace

QByteArray LookupErrorMessage(int errorNumber)
{
    // Zero stands for no error, so it gives an empty text rather than an "Unknown Error" line.
    if (errorNumber == 0)
        return {};
    // A linear scan of the table's 50 entries. The number stays in front of its text with a colon
    // and no blank, so 10054 gives "10054:Connection reset by peer".
    for (const auto& [number, text] : kSocketErrors) {
        if (number == errorNumber)
            return QByteArray::number(number) + ':' + text;
    }
    // A number missing from the table still yields a text, so 12345 gives "Unknown Error No.
    // 12345".
    return "Unknown Error No. " + QByteArray::number(errorNumber);
}

// Every number returned here, the default included, is in the table, so LookupErrorMessage never
// falls back to its "Unknown Error" text for a value from this function.
int WinsockErrorNumber(QAbstractSocket::SocketError error)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError: return 10061;
    case E::RemoteHostClosedError: return 10054;
    case E::HostNotFoundError: return 11001;
    case E::SocketAccessError: return 10013;
    case E::SocketResourceError: return 10055;
    case E::SocketTimeoutError: return 10060;
    case E::DatagramTooLargeError: return 10040;
    case E::NetworkError: return 10050;
    case E::AddressInUseError: return 10048;
    case E::SocketAddressNotAvailableError: return 10049;
    case E::UnsupportedSocketOperationError: return 10045;
    case E::UnfinishedSocketOperationError: return 10036;
    case E::TemporaryError: return 10035;
    case E::OperationError: return 10022;
    // Every Qt error without its own case, the unknown error included, reads as 10053, "Software
    // caused connection abort".
    default: return 10053; // any other loss of the connection
    }
}
