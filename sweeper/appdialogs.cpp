#include "sweeper/appdialogs.h"

#include "data/screentext.h"
#include "sweeper/authform.h"

#include <QLabel>
#include <QLineEdit>

bool TAppDialogs::AskAuthentication(const QString& host, QByteArray& user, QByteArray& password)
{
    TAuthForm form(m_parent);
    form.HostLabel->setText(host);
    form.UserEdit->setText(ScreenText(user));
    form.PassEdit->setText(ScreenText(password));
    if (form.exec() != QDialog::Accepted)
        return false;
    user = StoredBytes(form.UserEdit->text());
    password = StoredBytes(form.PassEdit->text());
    return true;
}
