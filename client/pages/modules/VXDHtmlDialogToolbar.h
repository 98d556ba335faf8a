#pragma once

// The back / forward / stop / refresh strip at the top of a web module page.

#include "client/pages/DHtmlDialogEx.h"

class CVXDHtmlDialog;

class CVXDHtmlDialogToolbar final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    explicit CVXDHtmlDialogToolbar(CVXDHtmlDialog& page);

    // "GoBack" and "Forward" disabled unless the page's flags allow them; "Stop" and "Refresh"
    // always enabled.
    void UpdateButtons();

protected:
    bool OnInitDialog() override;
    void OnDocumentComplete(const QUrl& url) override;

private:
    CVXDHtmlDialog& m_page;
};
