#pragma once

// The settings page: two tabs of settings, "应 用" writes them into the configuration once every
// check passed, "重 置" shows what the configuration file holds. Module page 3 of the main window
// (it deletes itself with its window), or a modal dialog of its own without a parent (ID_CONFIG).

#include <cstdint>

#include <QString>

#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/modules/ConfigPageValues.h"

class CClientConfig;

class CVXConfigDialog final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    // With a parent: the module page; without one: the modal instance of the settings command.
    explicit CVXConfigDialog(QWidget* parent);
    ~CVXConfigDialog() override;

    // The "应 用" button: S_OK, S_FALSE when a number did not convert, or the folder check's error.
    int OnButtonApply();
    // Writes the values into the configuration after the folder checks, saves, re-arms timers.
    int Apply(const St_ConfigValues& values);
    // The "重 置" button: after a Yes, the page shows the configuration file's settings.
    void OnButtonReset();
    // The "..." buttons.
    void OnBrowsePaperPath();
    void OnBrowseCachePath();

    // S_OK for an existing folder or one created after the user agreed; E_FAIL otherwise.
    int CheckFolder(const QString& path);

    const St_ConfigValues& Values() const { return m_values; }

protected:
    bool OnInitDialog() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowValues();
    void BrowseFolder(std::uint32_t titleId, QString St_ConfigElements::*path);
    void ClearOpenPage();

    CClientConfig* m_pConfig;
    St_ConfigValues m_values;     // what the page shows
    St_ConfigElements m_elements; // the page's elements, exchanged with the document
};

// The settings page whose window exists now; null when none.
extern CVXConfigDialog* g_pOpenConfigDialog;
