/*
 * Shows the main window's questions as modal dialogs. Each method builds a TDialogOwner from the
 * stored parent, runs its form or file dialog with exec, and hands back what was entered only when
 * the dialog is accepted. The authentication and teach-source questions write their out-parameters
 * only on acceptance, so a cancel leaves the caller's values as they were. The file questions
 * return an empty string on cancel.
 */
#include "sweeper/appdialogs.h"

#include "data/screentext.h"
#include "sweeper/authform.h"
#include "sweeper/teachform.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

bool TAppDialogs::AskAuthentication(const QString& host, QByteArray& user, QByteArray& password)
{
    const TDialogOwner owner(m_parent);
    TAuthForm form(owner.Window());
    form.HostLabel->setText(host);
    // The fields start from the values passed in, turned to text by ScreenText; on acceptance they
    // go back to bytes through StoredBytes.
    form.UserEdit->setText(ScreenText(user));
    form.PassEdit->setText(ScreenText(password));
    if (form.exec() != QDialog::Accepted)
        return false;
    // Reached only after OK: a cancelled dialog leaves user and password as the caller gave them.
    user = StoredBytes(form.UserEdit->text());
    password = StoredBytes(form.PassEdit->text());
    return true;
}

namespace {

QString AskFileName(QWidget* parent, QFileDialog::AcceptMode mode, const QString& filter, const QString& suffix,
                    const QString& suggested = {})
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    // Opening accepts only an existing file, while saving accepts any name. With
    // DontConfirmOverwrite the dialog asks nothing when the chosen file already exists.
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!suggested.isEmpty())
        dialog.selectFile(suggested);
    // A cancel and an acceptance with no file selected both give an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace

QString TAppDialogs::AskOpenFileName(const QString& filter, const QString& suffix)
{
    const TDialogOwner owner(m_parent);
    return AskFileName(owner.Window(), QFileDialog::AcceptOpen, filter, suffix);
}

QString TAppDialogs::AskSaveFileName(const QString& filter, const QString& suffix, const QString& suggested)
{
    const TDialogOwner owner(m_parent);
    return AskFileName(owner.Window(), QFileDialog::AcceptSave, filter, suffix, suggested);
}

bool TAppDialogs::AskTeachSource(QString& path, bool& spam)
{
    const TDialogOwner owner(m_parent);
    TTeachForm form(*this, owner.Window());
    if (form.exec() != QDialog::Accepted)
        return false;
    // Surrounding spaces are dropped from the path. spam is true only when the spam radio button
    // is checked.
    path = form.PathEdit->text().trimmed();
    spam = form.SpamRadioButton->isChecked();
    return true;
}
