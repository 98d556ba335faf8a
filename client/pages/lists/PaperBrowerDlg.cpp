/*
 * Builds the library page's browser on the page class row named for it and screens every
 * navigation through AcceptNavigation. The constructor fixes the one local page allowed, registers
 * it with the external gate and installs the filter; ShowBrowerPage and ShowEmptyPage then only
 * choose which allowed target to load.
 */
#include "client/pages/lists/PaperBrowerDlg.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QWebEngineView>

#include "client/core/btrace.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/PageBridge.h"
#include "client/pages/ResScheme.h"
#include "client/pages/WebImages.h"
#include "client/pages/lists/ListsDefs.h"

namespace {

const St_HtmlPageClass& Row()
{
    // Looked up once on first use; every later browser shares the same row.
    static const St_HtmlPageClass* row = FindHtmlPageClass("CPaperBrowerDlg");
    return *row;
}

} // namespace

CPaperBrowerDlg::CPaperBrowerDlg(QWidget* parent, const QString& browerPath)
    : CDHtmlDialogEx(Row(), parent)
    , m_browerPath(browerPath.isEmpty() ? QString() : QFileInfo(browerPath).absoluteFilePath())
{
    // Shown as a child widget inside the library page, not as a window of its own.
    setWindowFlags(Qt::Widget);
    CExternalGate::Instance().AddOwnFile(m_browerPath);
    // The issues' previews are web addresses.
    AllowWebImages(Page());
    Page()->SetNavigationFilter([this](const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        return AcceptNavigation(url, int(type), isMainFrame);
    });
}

bool CPaperBrowerDlg::IsBrowerPage(const QUrl& url) const
{
    return url.isLocalFile() && !m_browerPath.isEmpty() && QFileInfo(url.toLocalFile()).absoluteFilePath() == m_browerPath;
}

bool CPaperBrowerDlg::AcceptNavigation(const QUrl& url, int type, bool isMainFrame) const
{
    if (IsOwnResUrl(url) || IsBrowerPage(url))
        return true;
    const QString scheme = url.scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (http && isMainFrame && type == QWebEnginePage::NavigationTypeLinkClicked) {
        QDesktopServices::openUrl(url);
        return false;
    }
    // Query, fragment and user info are cut from the traced address.
    TraceCall(__FILE__, __LINE__, "CPaperBrowerDlg: navigation to %s dropped",
              url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
    return false;
}

void CPaperBrowerDlg::ShowBrowerPage()
{
    Navigate(QUrl::fromLocalFile(m_browerPath));
}

void CPaperBrowerDlg::ShowEmptyPage()
{
    Navigate(MakeResUrl(IDR_HTML_PAPERBROWER));
}
