#pragma once

#include "data/headerblock.h"
#include "judge/spamtokenlist.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The tokens the learned filter judges a message by, all taken from its header block
// (and the first body lines when the user asks for them): each a short text whose
// prefix names where it came from ("s:" a word of the subject, "fd:" the sender's
// domain, "h:" a field's name...). Each token appears once per message.
//
// What a sweeper sees is the header block alone, so the tokens look at its shape as
// much as at its words: the words of the subject and of the display name (decoded,
// case folded, with a mark for shouting), the sender's address and domains, whether
// Reply-To and Return-Path agree with From, the hosts and networks of the Received
// lines, the names of the fields and which follows which, the charsets of encoded
// words, the shape of the Message-ID and whether its domain is the sender's, the
// mailer, the top part's Content-Type, how far the Date lies from the time the first
// Received line gives, and what tells mail its reader asked for (judge/wantedtokens.h).
QList<QByteArray> SpamTokens(const QByteArray& headerBlock, const QList<QByteArray>& bodyLines = {});
// The same tokens into a list of the caller's, emptied first: no allocation per message
// once the list has grown.
void CollectSpamTokens(TSpamTokenList& tokens, QByteArrayView headerBlock, const QList<QByteArray>& bodyLines = {});
