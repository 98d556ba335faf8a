#pragma once

// The navigation strip across the top of the main window: its page script registers the module
// pages and switches between them through window.external.

#include "client/pages/DHtmlDialogEx.h"

class CVXClientToolbar final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    explicit CVXClientToolbar(QWidget* mainWnd);

    // The navigation file to show: the configured one when it names a readable regular file;
    // empty for the built-in strip.
    static QString NavigationFile(const QString& configured);

protected:
    bool OnInitDialog() override;
};
