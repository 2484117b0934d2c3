/*
 * Publishes account settings for the separate checker through the registry store, then tells it
 * over D-Bus to re-read them. PublishDefaultAccount writes the default account's values one by one
 * under the checker's key, and the watched accounts as a JSON array in "Accounts". All writes fall
 * inside one BeginUpdate/EndUpdate pair, after which the key is closed and the notification signal
 * sent. The account table's current row is moved to the default account for the writes and
 * restored by bookmark afterwards.
 */
#include "accounts/publish.h"

#include "accounts/accountstore.h"
#include "platform/registry.h"

#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const char* const kMainKey = "Software\\Tarnwick Software\\Quarrow";
const char* const kCheckerKey = "Software\\Tarnwick Software\\Quarrow\\Tidewatch";
const char* const kAccountNotify = "QR_ACCNOTIFY";
const char* const kShowSweptMail = "QR_SHOWSWEPT";

// A bus that is not connected sends nothing and raises nothing. Otherwise the signal goes out on a
// fixed object path and interface, with the message as its member name, and no reply is awaited.
void BroadcastMessage(const QString& name, QDBusConnection bus)
{
    if (!bus.isConnected())
        return;
    bus.send(QDBusMessage::createSignal(QStringLiteral("/org/tarnwick/Quarrow"),
                                        QStringLiteral("org.tarnwick.Quarrow"), name));
}

namespace {

// Every account Tidewatch watches, as the default account's values are written (the
// password scrambled; empty where the keyring keeps it).
QByteArray WatchedAccountsJson(const TMemTable& accTable)
{
    // Rows that WatchedInTidewatch rejects are skipped, so an empty table or one with no watched
    // rows gives "[]". Text fields are base64 of the stored bytes, so scrambled values and any
    // byte pass through JSON unchanged; numbers go in as JSON numbers.
    QJsonArray accounts;
    for (int row = 0; row < accTable.RecordCount(); ++row) {
        if (!WatchedInTidewatch(accTable, row))
            continue;
        // The field number is looked up on each call, by name, for the current row of the loop.
        auto text = [&](const char* field) {
            return QString::fromLatin1(accTable.ValueAt(row, accTable.FieldNo(field)).toBase64());
        };
        auto number = [&](const char* field) { return accTable.IntegerAt(row, accTable.FieldNo(field)); };
        accounts.append(QJsonObject{{"Name", text("ACC_Name")},
                                    {"User", text("ACC_User")},
                                    {"Host", text("ACC_Host")},
                                    {"Pass", text("ACC_Pass")},
                                    {"Port", number("ACC_Port")},
                                    {"TOut", number("ACC_TOut")},
                                    {"Security", number("ACC_Security")},
                                    {"Fingerprint", text("ACC_Fingerprint")},
                                    {"Login", number("ACC_Login")},
                                    {"SecretKey", text("ACC_Key")},
                                    {"OAuth", text("ACC_OAuth")},
                                    {"Protocol", number("ACC_Protocol")},
                                    {"Folder", text("ACC_Folder")},
                                    {"SweepTo", number("ACC_SweepTo")}});
    }
    return QJsonDocument(accounts).toJson(QJsonDocument::Compact);
}

} // namespace

void PublishDefaultAccount(TMemTable& accTable, TRegistry& registry, QDBusConnection bus)
{
    // A key that cannot be opened or created makes the writes below fail.
    registry.OpenKey(QLatin1String(kCheckerKey), true);
    // Registry errors from EndUpdate are swallowed, so closing the key always follows, and an
    // exception already on its way is the one that propagates.
    auto endUpdate = [&] {
        try {
            registry.EndUpdate();
        } catch (const ERegistryException&) {
        }
    };
    registry.BeginUpdate(); // the values in one write of the store
    try {
        // With no accounts each value is reset to an empty text or a number, port 110. A failing
        // write here is not caught locally, so it reaches the outer handler and is raised after
        // the update ends.
        if (accTable.IsEmpty()) {
            registry.WriteString(QStringLiteral("User"), {});
            registry.WriteString(QStringLiteral("Host"), {});
            registry.WriteString(QStringLiteral("Pass"), {});
            registry.WriteInteger(QStringLiteral("Port"), 110);
            registry.WriteInteger(QStringLiteral("TOut"), 0);
            registry.WriteInteger(QStringLiteral("Security"), 0);
            registry.WriteString(QStringLiteral("Fingerprint"), {});
            registry.WriteInteger(QStringLiteral("Login"), 0);
            registry.WriteString(QStringLiteral("SecretKey"), {});
            registry.WriteString(QStringLiteral("OAuth"), {});
            registry.WriteInteger(QStringLiteral("Protocol"), 0);
            registry.WriteString(QStringLiteral("Folder"), {});
            registry.WriteInteger(QStringLiteral("SweepTo"), 0);
            registry.WriteString(QStringLiteral("Accounts"), "[]");
        } else {
            // A failure writing Accounts is ignored, and the default account's values are still
            // written.
            try {
                registry.WriteString(QStringLiteral("Accounts"), WatchedAccountsJson(accTable));
            } catch (const ERegistryException&) {
            }
            const TBookmark current = accTable.GetBookmark();
            // Moves the current row to the default account; the reads below take their values from
            // it.
            LocateDefaultAccount(accTable);
            try {
                registry.WriteString(QStringLiteral("User"), accTable.FieldByName("ACC_User").AsString());
                registry.WriteString(QStringLiteral("Host"), accTable.FieldByName("ACC_Host").AsString());
                registry.WriteString(QStringLiteral("Pass"), accTable.FieldByName("ACC_Pass").AsString());
                registry.WriteInteger(QStringLiteral("Port"), accTable.FieldByName("ACC_Port").AsInteger());
                registry.WriteInteger(QStringLiteral("TOut"), accTable.FieldByName("ACC_TOut").AsInteger());
                registry.WriteInteger(QStringLiteral("Security"), accTable.FieldByName("ACC_Security").AsInteger());
                registry.WriteString(QStringLiteral("Fingerprint"), accTable.FieldByName("ACC_Fingerprint").AsString());
                // The checker finds the account's secrets in the keyring by this key.
                registry.WriteInteger(QStringLiteral("Login"), accTable.FieldByName("ACC_Login").AsInteger());
                registry.WriteString(QStringLiteral("SecretKey"), accTable.FieldByName("ACC_Key").AsString());
                registry.WriteString(QStringLiteral("OAuth"), accTable.FieldByName("ACC_OAuth").AsString());
                registry.WriteInteger(QStringLiteral("Protocol"), accTable.FieldByName("ACC_Protocol").AsInteger());
                registry.WriteString(QStringLiteral("Folder"), accTable.FieldByName("ACC_Folder").AsString());
                registry.WriteInteger(QStringLiteral("SweepTo"), accTable.FieldByName("ACC_SweepTo").AsInteger());
            } catch (const ERegistryException&) {
                // The values written so far stay; the checker is told all the same.
            }
            // Reached whether or not a registry write failed, since the inner catch absorbs those
            // errors.
            accTable.GotoBookmark(current);
        }
    } catch (...) {
        // Any exception ends the update and closes the key before being rethrown, so nothing is
        // broadcast in that case.
        endUpdate();
        registry.CloseKey();
        throw;
    }
    endUpdate();
    registry.CloseKey();
    // Sent only when no exception escaped above, including the case where some writes failed
    // silently.
    BroadcastMessage(QLatin1String(kAccountNotify), bus);
}
