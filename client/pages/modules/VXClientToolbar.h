#pragma once

// The navigation strip across the top of the main window: its page script registers the module
// pages and switches between them through window.external; the strip marks the link of the
// module shown ("current" on the element "Module<id>"), whatever switched it.

#include "client/pages/DHtmlDialogEx.h"

class CVXClientToolbar final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    explicit CVXClientToolbar(QWidget* mainWnd);

    // The navigation file to show: the configured one when it names a readable regular file;
    // empty for the built-in strip.
    static QString NavigationFile(const QString& configured);

    // The module page shown now; marked in this document and in every one loaded later.
    void ShowModule(int id);

protected:
    bool OnInitDialog() override;
    void OnDocumentComplete(const QUrl& url) override;

private:
    void MarkModule();

    int m_nShownModule = 0;
};
