#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The question asked when a server's certificate fails verification: the host, why
// it failed, its SHA-256 fingerprint to compare, and whether to trust it for the
// account. changed: the account trusted another certificate before.
QString CertificateQuestion(const QString& host, bool changed, const QStringList& reasons,
                            const QByteArray& fingerprint);
