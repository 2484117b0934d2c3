/*
 * Shows the messages kept in the swept-mail bin in a searchable table, and lets the user view,
 * save, open or delete them. Reload copies the bin's items into a QStandardItemModel. Each cell
 * carries a sort key, and the first cell also carries the bin's file name. A QSortFilterProxyModel
 * filters that model by the search text and sorts it for the table. The commands read file names
 * from the selected rows and ask the bin for paths or removals, then call Reload to rebuild the
 * list. ShowCount refreshes the count label and UpdateCommands refreshes which buttons are
 * enabled.
 */
#include "sweeper/sweptmailform.h"

#include "platform/atomicfile.h"
#include "platform/mailclient.h"
#include "sweeper/maindialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Column indices of the model. The last entry, Columns, is their count (5) and is passed as the
// model's column count.
enum Column { SweptAt, Account, Sender, Subject, Size, Columns };
// Set only on the SweptAt cell of each row, and holds the bin's file name for that message.
constexpr int kFileRole = Qt::UserRole + 1;
// The proxy sorts by this role, while the search matches the display text.
constexpr int kSortRole = Qt::UserRole + 2;

// Said in the window and in each question that deletes: what was swept is gone from
// the server for good, and what can still be done with a kept copy.
const QString kNoWayBack =
    QStringLiteral("Swept messages are deleted on the server, and POP3 cannot put mail back there: "
                   "the bin keeps the only copy. To keep a message, open it with your mail program "
                   "or save it with Save as.");

// Without a sort key, a text cell sorts by its lowercased text, so case makes no difference. Date
// and size cells pass their raw values instead, so a 2048-byte message sorts before a 10240-byte
// one even though "10 KB" would sort before "2 KB" as text.
QStandardItem* Cell(const QString& text, const QVariant& sortKey = {})
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setData(sortKey.isValid() ? sortKey : QVariant(text.toLower()), kSortRole);
    return item;
}

} // namespace

TSweptMailForm::TSweptMailForm(TSweptBin bin, IMainDialogs& dialogs, std::function<void(const QString&)> view,
                               QWidget* parent)
    : QDialog(parent), m_bin(std::move(bin)), m_dialogs(dialogs), m_view(std::move(view))
{
    setWindowTitle(QStringLiteral("Swept mail"));
    setObjectName(QStringLiteral("SweptMailForm"));
    auto* layout = new QVBoxLayout(this);
    NoWayBackNote = new QLabel(kNoWayBack);
    NoWayBackNote->setObjectName(QStringLiteral("NoWayBackNote"));
    NoWayBackNote->setTextFormat(Qt::PlainText);
    NoWayBackNote->setWordWrap(true);
    layout->addWidget(NoWayBackNote);
    SearchEdit = new QLineEdit;
    SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
    SearchEdit->setPlaceholderText(QStringLiteral("Search sender and subject"));
    SearchEdit->setAccessibleName(QStringLiteral("Search"));
    SearchEdit->setClearButtonEnabled(true);
    layout->addWidget(SearchEdit);

    m_model = new QStandardItemModel(0, Columns, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("Swept at"), QStringLiteral("Account"), QStringLiteral("Sender"),
                                        QStringLiteral("Subject"), QStringLiteral("Size")});
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(kSortRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // -1 makes the proxy match the search text against every column's display text.
    m_proxy->setFilterKeyColumn(-1);
    SweptGrid = new QTableView;
    SweptGrid->setObjectName(QStringLiteral("SweptGrid"));
    SweptGrid->setAccessibleName(QStringLiteral("Swept messages"));
    SweptGrid->setModel(m_proxy);
    SweptGrid->setSortingEnabled(true);
    // The list starts sorted newest first, so proxy row 0 is the newest message, which showEvent
    // relies on.
    SweptGrid->sortByColumn(SweptAt, Qt::DescendingOrder);
    SweptGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SweptGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SweptGrid->verticalHeader()->hide();
    SweptGrid->horizontalHeader()->setStretchLastSection(false);
    // Subject takes up any width left over, and the other columns keep the widths set here.
    SweptGrid->horizontalHeader()->setSectionResizeMode(Subject, QHeaderView::Stretch);
    SweptGrid->setColumnWidth(SweptAt, 130);
    SweptGrid->setColumnWidth(Account, 90);
    SweptGrid->setColumnWidth(Sender, 170);
    layout->addWidget(SweptGrid, 1);

    auto* buttons = new QHBoxLayout;
    // Creates one command button, stores it in the given member, and adds it to the button row.
    auto button = [&](QPushButton*& into, const char* name, const QString& text) {
        into = new QPushButton(text);
        into->setObjectName(QLatin1String(name));
        buttons->addWidget(into);
    };
    button(ViewButton, "ViewButton", QStringLiteral("&View"));
    button(SaveButton, "SaveButton", QStringLiteral("&Save as..."));
    button(OpenButton, "OpenButton", QStringLiteral("&Open with mail program"));
    button(DeleteButton, "DeleteButton", QStringLiteral("&Delete for good"));
    button(EmptyButton, "EmptyButton", QStringLiteral("&Empty bin"));
    // The row commands act on the selected rows and are off without one.
    ViewButton->setToolTip(QStringLiteral("Show the selected message"));
    SaveButton->setToolTip(QStringLiteral("Save the selected message as an .eml file"));
    OpenButton->setToolTip(QStringLiteral("Open the selected message with the desktop's mail program"));
    DeleteButton->setToolTip(QStringLiteral("Delete the selected messages from the bin for good"));
    EmptyButton->setToolTip(QStringLiteral("Delete every message in the bin for good"));
    buttons->addStretch(1);
    SpaceLabel = new QLabel;
    SpaceLabel->setObjectName(QStringLiteral("SpaceLabel"));
    SpaceLabel->setTextFormat(Qt::PlainText);
    buttons->addWidget(SpaceLabel);
    layout->addLayout(buttons);
    resize(760, 420);

    // Re-filters the list and then recounts, which also refreshes the buttons.
    connect(SearchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_proxy->setFilterFixedString(text);
        ShowCount();
    });
    // setModel above replaces the view's selection model, so this connection has to follow it to
    // reach the one in use.
    connect(SweptGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TSweptMailForm::UpdateCommands);
    connect(ViewButton, &QPushButton::clicked, this, &TSweptMailForm::ViewButtonClick);
    connect(SweptGrid, &QTableView::doubleClicked, this, &TSweptMailForm::ViewButtonClick);
    connect(SaveButton, &QPushButton::clicked, this, &TSweptMailForm::SaveButtonClick);
    connect(OpenButton, &QPushButton::clicked, this, &TSweptMailForm::OpenButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TSweptMailForm::DeleteButtonClick);
    connect(EmptyButton, &QPushButton::clicked, this, &TSweptMailForm::EmptyButtonClick);
    // Fills the list before the first show, and showEvent reloads it again.
    Reload();
}

void TSweptMailForm::showEvent(QShowEvent* event)
{
    // Reloads on each show, so items swept or removed since the last one appear.
    Reload();
    // Opened with the newest message selected, so that its commands work at once.
    if (SelectedFiles().isEmpty() && m_proxy->rowCount() > 0)
        SweptGrid->selectRow(0);
    QDialog::showEvent(event);
}

void TSweptMailForm::Reload()
{
    // The selection stays at its place in the list: after Delete for good, on the row
    // that followed.
    const QModelIndexList selected = SweptGrid->selectionModel()->selectedRows();
    // The smallest proxy row among the selected rows, or -1 without a selection. Rebuilding the
    // model drops the selection.
    const int place = selected.isEmpty() ? -1
                                         : std::min_element(selected.begin(), selected.end(),
                                                            [](const QModelIndex& a, const QModelIndex& b) {
                                                                return a.row() < b.row();
                                                            })->row();
    // Clears every row, which also clears the selection.
    m_model->removeRows(0, m_model->rowCount());
    const QLocale locale;
    for (const TSweptItem& item : m_bin.Items()) {
        // Every text is the bin's own record of what the list showed: plain text.
        QList<QStandardItem*> row{
            Cell(locale.toString(item.sweptAt.toLocalTime(), QLocale::ShortFormat), item.sweptAt),
            Cell(item.account), Cell(item.from), Cell(item.subject),
            Cell(locale.formattedDataSize(item.size), item.size)};
        // SelectedFiles, CurrentRow and the save name read this cell, so the file name and sweep
        // time live only in column SweptAt.
        row[SweptAt]->setData(item.file, kFileRole);
        QString note;
        // The two notes are joined by a line break. With neither one, the tooltip stays empty.
        if (item.headerOnly)
            note = QStringLiteral("Only the header was kept: the message was too large.");
        if (item.maybeOnServer)
            note += (note.isEmpty() ? QString() : QStringLiteral("\n"))
                    + QStringLiteral("The sweep was cut off: this message may still be on the server.");
        for (QStandardItem* cell : row)
            cell->setToolTip(note);
        m_model->appendRow(row);
    }
    // ShowCount uses this stored value, so a search does not have to ask the bin again.
    m_spaceUsed = m_bin.SpaceUsed();
    // The selection goes back to the same place, limited to the last row. For example, if rows 3
    // and 4 of 6 are deleted, place is 3, four rows remain, and row 3 (formerly row 5) is
    // selected. If the last of 5 rows is deleted, min(4, 3) selects row 3.
    if (place >= 0 && m_proxy->rowCount() > 0)
        SweptGrid->selectRow(std::min(place, m_proxy->rowCount() - 1));
    ShowCount();
}

void TSweptMailForm::ShowCount()
{
    // What the search leaves is counted against all the bin keeps.
    const int shown = m_proxy->rowCount(), all = m_model->rowCount();
    const QString count = shown == all ? QStringLiteral("%1 message(s)").arg(all)
                                       : QStringLiteral("%1 of %2 message(s) shown").arg(shown).arg(all);
    SpaceLabel->setText(count + QStringLiteral(", ") + QLocale().formattedDataSize(m_spaceUsed));
    UpdateCommands();
}

void TSweptMailForm::UpdateCommands()
{
    // The row commands need a selection. Empty bin only needs a row in the model, so it also
    // counts rows the search hides.
    const bool selected = SweptGrid->selectionModel()->hasSelection();
    for (QPushButton* b : {ViewButton, SaveButton, OpenButton, DeleteButton})
        b->setEnabled(selected);
    EmptyButton->setEnabled(m_model->rowCount() > 0);
}

QStringList TSweptMailForm::SelectedFiles() const
{
    QStringList files;
    // selectedRows(SweptAt) gives one proxy index per fully selected row. Its data is read through
    // the proxy from the source cell.
    for (const QModelIndex& index : SweptGrid->selectionModel()->selectedRows(SweptAt))
        files << index.data(kFileRole).toString();
    return files;
}

QModelIndex TSweptMailForm::CurrentRow() const
{
    // The highlighted row when it is selected, else the first selected one.
    const QModelIndex current = SweptGrid->currentIndex();
    // The current index can sit on a row that is not selected, and then it is ignored.
    if (current.isValid() && SweptGrid->selectionModel()->isRowSelected(current.row()))
        return current.siblingAtColumn(SweptAt);
    const QModelIndexList selected = SweptGrid->selectionModel()->selectedRows(SweptAt);
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

QString TSweptMailForm::CurrentPath() const
{
    const QModelIndex row = CurrentRow();
    // An empty path means there is no row, and every caller stops on it.
    return row.isValid() ? m_bin.PathOf(row.data(kFileRole).toString()) : QString();
}

void TSweptMailForm::ViewButtonClick()
{
    // m_view may be an empty function, and then View does nothing.
    if (const QString path = CurrentPath(); !path.isEmpty() && m_view)
        m_view(path);
}

void TSweptMailForm::SaveButtonClick()
{
    const QString path = CurrentPath();
    if (path.isEmpty())
        return;
    // The name offered comes from when the message was swept, never from its text.
    const QDateTime sweptAt = CurrentRow().data(kSortRole).toDateTime();
    const QString suggested =
        QStringLiteral("swept-%1.eml").arg(sweptAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    const QString target =
        m_dialogs.AskSaveFileName(QStringLiteral("Mail messages (*.eml)"), QStringLiteral("eml"), suggested);
    if (target.isEmpty())
        return;
    QFile file(path);
    // failure holds the first error, from either the open or the write. Staying empty means the
    // copy was written.
    QString failure = file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
    if (failure.isEmpty())
        failure = platform::WriteFileAtomically(target, file.readAll(), platform::UserFileMode());
    if (!failure.isEmpty())
        m_dialogs.Message(QStringLiteral("Error saving file\n\n") + failure, QStringLiteral("Quarrow"),
                          IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
}

void TSweptMailForm::OpenButtonClick()
{
    const QString path = CurrentPath();
    if (path.isEmpty())
        return;
    // The bin's own file, given as an argument to the program the desktop names for mail
    // files (never through a shell).
    auto command = FindDefaultApplication(QStringLiteral("message/rfc822"));
    if (command) {
        command->arguments << path;
        if (StartDesktopCommand(*command))
            return;
    }
    m_dialogs.Message(QStringLiteral("No program is set up on this desktop to open mail files (message/rfc822)."),
                      QStringLiteral("Quarrow"), IUserDialogs::Icon::Information, IUserDialogs::Buttons::Ok);
}

void TSweptMailForm::DeleteButtonClick()
{
    const QStringList files = SelectedFiles();
    if (files.isEmpty())
        return;
    const QString question = files.size() == 1
                                 ? QStringLiteral("Delete the selected message for good?")
                                 : QStringLiteral("Delete the %1 selected messages for good?").arg(files.size());
    // A warning's question: Enter answers No.
    if (m_dialogs.Message(question + QStringLiteral("\n\n") + kNoWayBack, QStringLiteral("Swept mail"),
                          IUserDialogs::Icon::Warning, IUserDialogs::Buttons::YesNo)
        != IUserDialogs::Answer::Yes)
        return;
    // Remove returns the files it could not delete. The list is rebuilt before that is reported,
    // so it shows what actually stays.
    const QStringList failed = m_bin.Remove(files);
    Reload();
    SayNotDeleted(failed.size(), files.size());
}

void TSweptMailForm::SayNotDeleted(int failed, int asked)
{
    // Nothing is reported when every file was deleted.
    if (failed == 0)
        return;
    const QString what =
        asked == 1 ? QStringLiteral("The message could not be deleted and stays in the bin.")
                   : QStringLiteral("%1 of the %2 messages could not be deleted and stay in the bin.").arg(failed).arg(asked);
    m_dialogs.Message(what + QStringLiteral(" Check that you may change the folder \"%1\".")
                                 .arg(QDir::toNativeSeparators(m_bin.Folder())),
                      QStringLiteral("Swept mail"), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
}

void TSweptMailForm::EmptyButtonClick()
{
    // Every message the bin keeps, those the search hides included.
    const int all = m_model->rowCount();
    if (all == 0)
        return;
    const QString question = all == 1 ? QStringLiteral("Delete the one message in the bin for good?")
                                      : QStringLiteral("Delete the %1 messages in the bin for good?").arg(all);
    if (m_dialogs.Message(question + QStringLiteral("\n\n") + kNoWayBack, QStringLiteral("Swept mail"),
                          IUserDialogs::Icon::Warning, IUserDialogs::Buttons::YesNo)
        != IUserDialogs::Answer::Yes)
        return;
    // Empty returns the files that stayed. all, counted before emptying, serves as the number
    // asked for.
    const QStringList failed = m_bin.Empty();
    Reload();
    SayNotDeleted(failed.size(), all);
}
