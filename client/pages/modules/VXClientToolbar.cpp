#include "client/pages/modules/VXClientToolbar.h"

#include <QFileInfo>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/HtmlPageClass.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/res/Resource.h"

CVXClientToolbar::CVXClientToolbar(QWidget* mainWnd)
    : CDHtmlDialogEx(*FindHtmlPageClass("CVXClientToolbar"), mainWnd)
{
    setWindowFlags(Qt::Widget);
}

QString CVXClientToolbar::NavigationFile(const QString& configured)
{
    if (!IsExistingFile(configured) || !QFileInfo(configured).isFile() || !IsFileReadable(configured))
        return {};
    return QFileInfo(configured).absoluteFilePath();
}

bool CVXClientToolbar::OnInitDialog()
{
    const QString file = NavigationFile(g_pClientConfig ? g_pClientConfig->Navigation : QString());
    if (file.isEmpty()) {
        SetHtmlResource(IDR_HTML_CLIENT_TOOLBAR);
    } else {
        // The navigation file is one of our pages: its script registers the modules.
        CExternalGate::Instance().AddOwnFile(file);
        SetHtmlResource(0);
        SetPageUrl(QUrl::fromLocalFile(file));
    }
    return true;
}
