#pragma once

#include "judge/spamtokenlist.h"

#include <QByteArrayView>

#include <array>

// What a header block says of mail its reader asked for (a newsletter, a shop's, a
// bank's or a travel notice): an unsubscribe in one click, a signature by the sender's
// own domain or its parent, a bounce address of the sender's organization, relays of
// the service that signed. Each a token of its own, beside SpamTokens'
// (judge/spamtokens.h); a message without these fields gets none of them.
struct TWantedFields {
    QByteArrayView senderDomain;     // From's domain, lowered; empty when there is none
    QByteArrayView returnPathDomain; // Return-Path's domain, lowered; empty when none
    QByteArrayView listUnsubscribe;
    QByteArrayView listUnsubscribePost;
    std::array<QByteArrayView, 3> signatures; // DKIM-Signature values
    int signatureCount = 0;
    std::array<QByteArrayView, 6> received; // Received values, newest first
    int receivedCount = 0;
};

// The domain an organization registers: the last two labels ("example.com" of
// "news.example.com"), three where the second is a country's common second level
// ("example.co.uk").
QByteArrayView OrganizationOf(QByteArrayView domain);

// Adds "unsub:oneclick"; for each signature "dkim:" same, parent, org or other (its
// d= domain against the sender's) and "dkd:" its organization; "rpo:aligned"; and
// "path:signer" when a Received line's sending host lies in a signer's organization.
void AddWantedTokens(TSpamTokenList& tokens, const TWantedFields& fields);
