#pragma once

#include "data/sweptbin.h"

#include <QDialog>
#include <QModelIndex>

#include <functional>

class IMainDialogs;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

// "Swept mail": the messages the swept-mail bin keeps, with when they were swept, the
// account, sender, subject and size; sortable by a title click, searchable by sender
// and subject. View shows one in the message viewer, Save as writes it as .eml, Open
// with hands it to the desktop's program for message/rfc822, Delete for good and
// Empty bin remove them after a question answered No by Enter; the bin's size is
// shown below. A note above says that swept mail cannot go back to the server.
class TSweptMailForm : public QDialog {
    Q_OBJECT
public:
    // view shows a kept file in the viewer.
    TSweptMailForm(TSweptBin bin, IMainDialogs& dialogs, std::function<void(const QString& path)> view,
                   QWidget* parent = nullptr);

    QLabel* NoWayBackNote;
    QLineEdit* SearchEdit;
    QTableView* SweptGrid;
    QPushButton* ViewButton;
    QPushButton* SaveButton;
    QPushButton* OpenButton;
    QPushButton* DeleteButton;
    QPushButton* EmptyButton;
    QLabel* SpaceLabel;

    // Reads the bin again (after a sweep, or when the window is shown).
    void Reload();
    void ViewButtonClick();
    void SaveButtonClick();
    void OpenButtonClick();
    void DeleteButtonClick();
    void EmptyButtonClick();
    // The count below the list: the rows the search leaves, of all, and the space used.
    void ShowCount();
    // The row commands are on while a row is selected; Empty bin while the bin holds any.
    void UpdateCommands();
    // The files of the selected rows, in the list's order.
    QStringList SelectedFiles() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // After Delete for good or Empty bin: says how many of those asked for stay.
    void SayNotDeleted(int failed, int asked);
    QModelIndex CurrentRow() const;
    QString CurrentPath() const;

    TSweptBin m_bin;
    IMainDialogs& m_dialogs;
    std::function<void(const QString&)> m_view;
    QStandardItemModel* m_model;
    QSortFilterProxyModel* m_proxy;
    qint64 m_spaceUsed = 0;
};
