#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// "Authorization failed." — asks for the user name and password again after the
// server refused them.
class TAuthForm : public QDialog {
    Q_OBJECT
public:
    explicit TAuthForm(QWidget* owner = nullptr);
    QLabel* HostLabel;
    QLineEdit* UserEdit;
    QLineEdit* PassEdit;
};
