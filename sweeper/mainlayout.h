#pragma once

#include "sweeper/settings.h"

class TMainForm;

// The main window as the settings see it: the apply points of the stored look (the
// pictures, the layout of list and header pane, the columns, the window's state) and
// what is read back at the save.
class TMainLayout : public ISettingsWindow {
public:
    explicit TMainLayout(TMainForm& form) : m_form(form) {}

    // Whether the settings placed the splitter (else the window keeps its first-run look).
    bool Applied() const { return m_applied; }
    // Whether the settings placed the window (else it is centred when first shown).
    bool Placed() const { return m_placed; }
    // The window's show and resizes: the stored split is placed once the splitter has
    // its real extent, and held until the start settles or the user moves it.
    void WindowShown();
    void WindowResized();
    void SplitMoved();
    static constexpr int SplitSettleMs = 1000;
    // The change of layout asked for by the preferences: the sizes carry over by the
    // rule of the grid (half the other dimension when the stored one does not fit,
    // at least 20 pixels).
    void ChangeLayout(int layout);

    // The columns as the whole record says, after the load: which are shown (also on
    // a first start, and those read after the apply point) and the later columns' widths.
    void ApplyColumnSet(const TSettings& settings);

    void ApplyImageSets(const TSettings& settings) override;
    void ApplyLayout(const TSettings& settings) override;
    void ApplyColumns(const TSettings& settings) override;
    void ApplyColumnWidth(int column, int width) override;
    void SetMenuChecks(bool offline, bool breakRC) override;
    void SetAttachFilePath(const QByteArray& folder) override;
    void RestoreNormal(const QRect& bounds) override;
    void RestoreMaximized() override;
    int CurrentGridWidth() const override;
    int CurrentGridHeight() const override;
    bool ColumnVisible(int column) const override;
    int ColumnWidth(int column) const override;
    int CurrentWindowState() const override;
    QRect CurrentBounds() const override;

private:
    void PlaceSplit();

    TMainForm& m_form;
    bool m_applied = false;
    bool m_placed = false;
    int m_listExtent = 0;       // the list's stored height or width
    bool m_splitSettled = true; // nothing to hold before the settings apply a split
};
