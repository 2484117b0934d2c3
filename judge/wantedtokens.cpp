#include "judge/wantedtokens.h"

#include "data/headerfields.h"

#include <algorithm>

namespace {

constexpr qsizetype kMaxDomain = 100;

bool HostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A host name of a text, lowered into a buffer of the caller's: the host bytes from
// the start, without a dot at either end.
QByteArrayView LoweredHost(QByteArrayView text, char (&buffer)[kMaxDomain])
{
    qsizetype size = 0;
    for (const char c : text) {
        if (!HostByte(c) || size == kMaxDomain)
            break;
        buffer[size++] = AsciiLower(c);
    }
    QByteArrayView host(buffer, size);
    while (host.startsWith('.'))
        host = host.sliced(1);
    while (host.endsWith('.'))
        host.chop(1);
    return host;
}

bool IsAddress(QByteArrayView host)
{
    return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// How a domain stands to the sender's: the same, a parent of it, of the same
// organization, or another's.
const char* Relation(QByteArrayView domain, QByteArrayView sender)
{
    if (domain == sender)
        return "same";
    const QByteArrayView organization = OrganizationOf(sender);
    if (sender.size() > domain.size() && sender.endsWith(domain) && sender[sender.size() - domain.size() - 1] == '.'
        && domain.size() >= organization.size())
        return "parent";
    return OrganizationOf(domain) == organization ? "org" : "other";
}

// The d= tag of a DKIM-Signature, lowered into a buffer of the caller's.
QByteArrayView SigningDomain(QByteArrayView value, char (&buffer)[kMaxDomain])
{
    value = value.first(std::min<qsizetype>(value.size(), 2000));
    for (qsizetype at = 0; at < value.size();) {
        qsizetype end = value.sliced(at).indexOf(';');
        end = end < 0 ? value.size() : at + end;
        QByteArrayView tag = value.sliced(at, end - at).trimmed();
        at = end + 1;
        if (!tag.startsWith('d'))
            continue;
        tag = tag.sliced(1).trimmed();
        if (tag.startsWith('='))
            return LoweredHost(tag.sliced(1).trimmed(), buffer);
    }
    return {};
}

// Whether the unsubscribe field offers a web link that unsubscribes in one click.
bool OneClick(const TWantedFields& fields)
{
    const QByteArrayView value = fields.listUnsubscribe.first(std::min<qsizetype>(fields.listUnsubscribe.size(), 2000));
    return FindNoCase(value, "https://") >= 0 && FindNoCase(fields.listUnsubscribePost, "list-unsubscribe=one-click") >= 0;
}

// The hosts named in a Received line's from clause, each handed to visit.
template <typename Visit>
void ForEachSendingHost(QByteArrayView value, Visit visit)
{
    value = value.trimmed();
    if (!StartsWithNoCase(value, "from "))
        return;
    value = value.first(std::min<qsizetype>(value.size(), 400));
    if (const qsizetype by = FindNoCase(value, " by "); by >= 0)
        value.truncate(by);
    for (qsizetype at = 5; at < value.size();) {
        if (!HostByte(value[at])) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < value.size() && HostByte(value[end]))
            ++end;
        const QByteArrayView word = value.sliced(at, end - at);
        if (word.contains('.')) {
            char buffer[kMaxDomain];
            const QByteArrayView host = LoweredHost(word, buffer);
            if (host.contains('.') && !IsAddress(host))
                visit(host);
        }
        at = end;
    }
}

} // namespace

QByteArrayView OrganizationOf(QByteArrayView domain)
{
    static constexpr std::array<QByteArrayView, 12> kSecondLevels{"co", "com", "net", "org", "ac", "gov",
                                                                  "edu", "ne", "or", "go", "ltd", "plc"};
    const qsizetype last = domain.lastIndexOf('.');
    if (last <= 0)
        return domain;
    const qsizetype second = domain.first(last).lastIndexOf('.');
    if (second < 0)
        return domain;
    const QByteArrayView label = domain.sliced(second + 1, last - second - 1);
    if (domain.size() - last - 1 == 2 && std::find(kSecondLevels.begin(), kSecondLevels.end(), label) != kSecondLevels.end()) {
        const qsizetype third = domain.first(second).lastIndexOf('.');
        return domain.sliced(third + 1);
    }
    return domain.sliced(second + 1);
}

void AddWantedTokens(TSpamTokenList& tokens, const TWantedFields& fields)
{
    const QByteArrayView sender = fields.senderDomain;
    if (OneClick(fields))
        tokens.Add("unsub:", "oneclick");

    // The signatures' domains, against the sender's.
    char signers[3][kMaxDomain];
    std::array<QByteArrayView, 3> signerOrganizations;
    int signerCount = 0;
    for (int i = 0; i < std::min(fields.signatureCount, int(fields.signatures.size())); ++i) {
        const QByteArrayView domain = SigningDomain(fields.signatures[size_t(i)], signers[signerCount]);
        if (domain.isEmpty())
            continue;
        tokens.Add("dkim:", sender.isEmpty() ? "other" : Relation(domain, sender));
        tokens.Add("dkd:", OrganizationOf(domain));
        signerOrganizations[size_t(signerCount++)] = OrganizationOf(domain);
    }

    // The bounce address in another domain of the sender's organization.
    if (!sender.isEmpty() && !fields.returnPathDomain.isEmpty() && fields.returnPathDomain != sender
        && OrganizationOf(fields.returnPathDomain) == OrganizationOf(sender))
        tokens.Add("rpo:", "aligned");

    // A sending host of a signer's organization: a sending service that signs.
    bool signer = false;
    for (int i = 0; i < std::min(fields.receivedCount, int(fields.received.size())) && signerCount > 0 && !signer; ++i) {
        ForEachSendingHost(fields.received[size_t(i)], [&](QByteArrayView host) {
            const QByteArrayView organization = OrganizationOf(host);
            signer = signer || std::find(signerOrganizations.begin(), signerOrganizations.begin() + signerCount, organization)
                                   != signerOrganizations.begin() + signerCount;
        });
    }
    if (signer)
        tokens.Add("path:", "signer");
}
