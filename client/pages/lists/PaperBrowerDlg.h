#pragma once

// The paper browser of the library page: shows "brower.htm" (its pages call window.external)
// or the empty page 115. It loads only those, and images from the web; a clicked http(s) link
// opens in the desktop's browser, any other navigation is dropped.

#include <QString>

#include "client/pages/DHtmlDialogEx.h"

class CPaperBrowerDlg final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    // browerPath: the generated page this browser may show.
    CPaperBrowerDlg(QWidget* parent, const QString& browerPath);

    // The generated page, loaded again (it may have the same name as before).
    void ShowBrowerPage();
    // The empty page 115.
    void ShowEmptyPage();

    void OnOK() override {}
    void OnCancel() override {}

private:
    bool AcceptNavigation(const QUrl& url, int type, bool isMainFrame) const;
    bool IsBrowerPage(const QUrl& url) const;

    QString m_browerPath;
};
