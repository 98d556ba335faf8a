#include "client/pages/modules/VXClientToolbar.h"

#include <QFileInfo>
#include <QWebEngineScript>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/HtmlPageClass.h"
#include "client/pages/PageBridge.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/res/Resource.h"

namespace {

// From the page's own world: its script cannot stop or fake the mark.
constexpr char kMarkModuleScript[] = R"JS((function (id) {
  var links = document.querySelectorAll('[id^="Module"]');
  for (var i = 0; i < links.length; ++i) {
    if (/^Module[0-9]+$/.test(links[i].id))
      links[i].classList.toggle('current', links[i].id === 'Module' + id);
  }
})(%1);)JS";

} // namespace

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

void CVXClientToolbar::ShowModule(int id)
{
    m_nShownModule = id;
    MarkModule();
}

void CVXClientToolbar::OnDocumentComplete(const QUrl&)
{
    // The page's script selects a module while it loads, before its links exist.
    MarkModule();
}

void CVXClientToolbar::MarkModule()
{
    if (m_nShownModule != 0)
        Page()->runJavaScript(QString::fromLatin1(kMarkModuleScript).arg(m_nShownModule), QWebEngineScript::ApplicationWorld);
}
