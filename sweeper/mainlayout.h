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
    // The change of layout asked for by the preferences: the sizes carry over by the
    // rule of the grid (half the other dimension when the stored one does not fit,
    // at least 20 pixels).
    void ChangeLayout(int layout);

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
    TMainForm& m_form;
    bool m_applied = false;
};
