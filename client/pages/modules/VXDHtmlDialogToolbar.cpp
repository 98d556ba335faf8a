/*
 * Implements the back, forward, stop and refresh strip of the web module page. Its link clicks
 * call the owning page's commands, and UpdateButtons mirrors the page's m_nNavFlags into the
 * document's disabled attributes. The strip refreshes at init, on each document it completes, and
 * whenever the page calls UpdateButtons on load start or on a flag change.
 */
#include "client/pages/modules/VXDHtmlDialogToolbar.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineScript>

#include "client/pages/HtmlPageClass.h"
#include "client/pages/PageBridge.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/pages/modules/VXDHtmlDialog.h"

namespace {

// Sets "disabled" (the attribute, which the page's style shows) on the elements with those ids.
QString DisableScript(const QJsonObject& disabled)
{
    // Ids are matched without regard to case and only the first match is changed; a key with no
    // element is ignored.
    return QStringLiteral(R"JS((function (v) {
  var all = document.querySelectorAll('[id]');
  Object.keys(v).forEach(function (k) {
    for (var i = 0; i < all.length; ++i) {
      var e = all[i];
      if (e.id.toLowerCase() !== k.toLowerCase()) continue;
      if (v[k]) e.setAttribute('disabled', 'disabled'); else e.removeAttribute('disabled');
      break;
    }
  });
})(%1);)JS")
        .arg(QString::fromUtf8(QJsonDocument(disabled).toJson(QJsonDocument::Compact)));
}

} // namespace

CVXDHtmlDialogToolbar::CVXDHtmlDialogToolbar(CVXDHtmlDialog& page)
    : CDHtmlDialogEx(*FindHtmlPageClass("CVXDHtmlDialogToolbar"), &page)
    , m_page(page)
{
    // m_page is the strip's parent, so the clicks' target lives at least as long as the strip.
    setWindowFlags(Qt::Widget);
    MapClick(QString::fromLatin1(WEBBAR_GO_BACK), [this] { m_page.GoBack(); });
    MapClick(QString::fromLatin1(WEBBAR_FORWARD), [this] { m_page.GoForward(); });
    MapClick(QString::fromLatin1(WEBBAR_STOP), [this] { m_page.Stop(); });
    MapClick(QString::fromLatin1(WEBBAR_REFRESH), [this] { m_page.Refresh(); });
}

bool CVXDHtmlDialogToolbar::OnInitDialog()
{
    UpdateButtons();
    return true;
}

void CVXDHtmlDialogToolbar::OnDocumentComplete(const QUrl&)
{
    UpdateButtons();
}

void CVXDHtmlDialogToolbar::UpdateButtons()
{
    const std::uint32_t flags = m_page.GetNavFlags();
    QJsonObject disabled;
    // A button is disabled when its bit is clear; stop and refresh stay enabled at all times.
    disabled.insert(QString::fromLatin1(WEBBAR_GO_BACK), !(flags & WEBPAGE_CAN_GO_BACK));
    disabled.insert(QString::fromLatin1(WEBBAR_FORWARD), !(flags & WEBPAGE_CAN_GO_FORWARD));
    disabled.insert(QString::fromLatin1(WEBBAR_STOP), false);
    disabled.insert(QString::fromLatin1(WEBBAR_REFRESH), false);
    // Run in the application world, apart from the strip document's own script.
    Page()->runJavaScript(DisableScript(disabled), QWebEngineScript::ApplicationWorld);
}
