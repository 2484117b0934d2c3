/*
 * Applies the settings to the main window and reads back what the settings store: the command
 * icons, the split between the message list and the header pane, the columns and their widths, the
 * menu checks, and the window's place and state. As a friend of TMainForm it works on the window's
 * parts directly. The split is placed from the stored extent when the window shows and on each
 * resize. It stops once it settles, which happens when SplitMoved runs, when the settle timer
 * fires, or when ApplyLayout runs on a visible window.
 */
#include "sweeper/mainlayout.h"

#include "data/widgets/messagegrid.h"
#include "resources/pictures.h"
#include "sweeper/mainform.h"
#include "sweeper/viewmsgform.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QTimer>

#include <algorithm>

void TMainLayout::ApplyImageSets(const TSettings& settings)
{
    // Each tool-bar action paired with its index in the command image set.
    const std::pair<QAction*, int> images[] = {
        {m_form.ConnectButton, 0},     {m_form.DisconnectButton, 1}, {m_form.DeleteButton, 2},
        {m_form.UndeleteButton, 3},    {m_form.SweepButton, 4},      {m_form.CPButton, 5},
        {m_form.ViewMsgButton, 6},     {m_form.HelpButton, 7},       {m_form.OpenButton, 8},
        {m_form.SaveButton, 9},        {m_form.OfflineButton, 10},   {m_form.RefreshButton, 11},
        {m_form.SRButton, 12},         {m_form.ApplyFilterButton, 13}, {m_form.ReplyButton, 14},
    };
    for (const auto& [action, image] : images)
        action->setIcon(pictures::CommandIcon(image, settings.HighColors, settings.GrayedButtons));
    // The Contents item takes image 7, as Help does, but is never drawn grayed whatever
    // GrayedButtons says.
    m_form.MMContItem->setIcon(pictures::CommandIcon(7, settings.HighColors, false));
    m_form.ViewMsgForm->ApplyImageSets(settings.HighColors, settings.GrayedButtons);
}

void TMainLayout::ApplyLayout(const TSettings& settings)
{
    m_applied = true;
    // Layout 1 puts the list above the header pane and keeps its height in GridHeight; any other
    // value puts them side by side, with GridSize as the list's width.
    m_form.MainSplitter->setOrientation(settings.Layout == 1 ? Qt::Vertical : Qt::Horizontal);
    m_listExtent = settings.Layout == 1 ? settings.GridHeight : settings.GridSize;
    // Cleared so that PlaceSplit applies the new extent; on a hidden window it stays clear until
    // WindowShown places the split.
    m_splitSettled = false;
    if (m_form.isVisible()) {
        PlaceSplit();
        m_splitSettled = true;
    }
}

void TMainLayout::PlaceSplit()
{
    if (m_splitSettled)
        return;
    // The list gets its stored extent out of the splitter's real one, the header pane
    // the rest; before the window has its size the splitter's extent is not known yet.
    QSplitter* splitter = m_form.MainSplitter;
    // Example: a vertical splitter 600 high with a 6-pixel handle gives a total of 594, and a
    // stored extent of 1000 clamps to 593, leaving 1 for the header pane; max(1, total - 1) keeps
    // clamp's upper bound at least 1 while the splitter has no size yet.
    const int total = (splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width())
                      - splitter->handleWidth();
    const int list = std::clamp(m_listExtent, 1, std::max(1, total - 1));
    splitter->setSizes({list, std::max(1, total - list)});
}

void TMainLayout::WindowShown()
{
    PlaceSplit();
    // The window manager may still resize (a maximized window): the split holds
    // until the user moves it or the start has settled.
    QTimer::singleShot(SplitSettleMs, &m_form, [this] { m_splitSettled = true; });
}

void TMainLayout::WindowResized()
{
    // Until the split settles, every resize re-places it from the stored extent rather than
    // letting the splitter scale it.
    PlaceSplit();
}

void TMainLayout::SplitMoved()
{
    m_splitSettled = true;
}

void TMainLayout::ChangeLayout(int layout)
{
    TSettings& settings = m_form.Settings;
    const QWidget* grid = m_form.MailMemoryGrid;
    // Only a switch between layouts 0 and 1 does anything. The outgoing extent is saved from the
    // grid's current size, and the incoming one is halved when it would fill the grid, then raised
    // to at least 20. Example: going to layout 1 with a grid 400 high and a stored GridHeight of
    // 500 gives 200.
    if (settings.Layout == 0 && layout == 1) {
        settings.GridSize = grid->width();
        settings.Layout = 1;
        if (settings.GridHeight >= grid->height())
            settings.GridHeight = grid->height() / 2;
        settings.GridHeight = std::max(settings.GridHeight, 20);
    } else if (settings.Layout == 1 && layout == 0) {
        settings.GridHeight = grid->height();
        settings.Layout = 0;
        if (settings.GridSize >= grid->width())
            settings.GridSize = grid->width() / 2;
        settings.GridSize = std::max(settings.GridSize, 20);
    } else {
        return;
    }
    ApplyLayout(settings);
}

void TMainLayout::ApplyColumns(const TSettings& settings)
{
    const bool show[8] = {settings.ShowNumber, settings.ShowFrom,     settings.ShowSubject, settings.ShowSize,
                          settings.ShowDate,   settings.ShowPriority, settings.ShowSpam,    settings.ShowWhy};
    // Columns 1 to 8 follow the show flags in order; column 0 is not hidden here, and column 9
    // (Account) is left to ShowAccountColumn.
    for (int c = 1; c <= 8; ++c)
        m_form.MailMemoryGrid->setColumnHidden(c, !show[c - 1]);
    m_form.ShowAccountColumn();
    m_form.MailMemoryGrid->setColumnWidth(0, 16);
}

void TMainLayout::ApplyColumnSet(const TSettings& settings)
{
    ApplyColumns(settings);
    // The kept widths set here are what ColumnWidth reads back.
    m_form.MailMemoryGrid->SetColumnWidthKept(7, settings.SpamWidth);
    m_form.MailMemoryGrid->SetColumnWidthKept(8, settings.WhyWidth);
    m_form.MailMemoryGrid->SetColumnWidthKept(9, settings.AccountWidth);
}

void TMainLayout::ApplyColumnWidth(int column, int width)
{
    m_form.MailMemoryGrid->SetColumnWidthKept(column, width);
}

void TMainLayout::SetMenuChecks(bool offline, bool breakRC)
{
    m_form.MMOfflinebrowsingItem->setChecked(offline);
    m_form.MMBreakRCItem->setChecked(breakRC);
}

void TMainLayout::SetAttachFilePath(const QByteArray& folder)
{
    m_form.Controller->Session()->AttachFilePath = folder;
}

void TMainLayout::RestoreNormal(const QRect& bounds)
{
    m_form.setWindowState(Qt::WindowNoState);
    m_form.resize(bounds.size());
    // The stored place, when a screen still shows the window's top left corner (the
    // title bar's grip); else the window is centred when first shown.
    const QRect grip(bounds.topLeft(), QSize(std::min(bounds.width(), 100), 30));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(grip)) {
            m_form.move(bounds.topLeft());
            m_placed = true;
            return;
        }
    }
}

void TMainLayout::RestoreMaximized()
{
    m_form.setWindowState(Qt::WindowMaximized);
}

int TMainLayout::CurrentGridWidth() const
{
    return m_form.MailMemoryGrid->width();
}

int TMainLayout::CurrentGridHeight() const
{
    return m_form.MailMemoryGrid->height();
}

bool TMainLayout::ColumnVisible(int column) const
{
    return !m_form.MailMemoryGrid->isColumnHidden(column);
}

int TMainLayout::ColumnWidth(int column) const
{
    return m_form.MailMemoryGrid->KeptColumnWidth(column);
}

int TMainLayout::CurrentWindowState() const
{
    // Minimized is tested first, so it wins over maximized: the result is 1 for minimized, 2 for
    // maximized and 0 otherwise.
    if (m_form.windowState() & Qt::WindowMinimized)
        return 1;
    return (m_form.windowState() & Qt::WindowMaximized) ? 2 : 0;
}

QRect TMainLayout::CurrentBounds() const
{
    return QRect(m_form.pos(), m_form.size());
}
