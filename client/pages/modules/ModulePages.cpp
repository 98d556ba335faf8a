/*
 * Builds the main window's module pages and hands them to the page shell. CreateModuleDialog picks
 * the library, downloads or settings page by id, or makes a new web page, and registers it with
 * AddPage. A web page is then destroyed when its id was taken, or its origin is added as a
 * publisher origin when the call came from an own page. InstallModulePages wires these functions
 * into PageMakers.
 */
#include "client/pages/modules/ModulePages.h"

#include <memory>

#include <QUrl>
#include <QWidget>

#include "client/context/ClientContext.h"
#include "client/core/btrace.h"
#include "client/download/DownloadShell.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/PageMakers.h"
#include "client/pages/PageShell.h"
#include "client/pages/ScriptDispatch.h"
#include "client/pages/modules/ModulePagesDef.h"
#include "client/pages/modules/SetOptionDlg.h"
#include "client/pages/modules/VXClientToolbar.h"
#include "client/pages/modules/VXConfigDialog.h"
#include "client/pages/modules/VXDHtmlDialog.h"
#include "port/HResult.h"

namespace {

bool IsHttpAddress(const QString& url)
{
    // An address counts as http only when the gate derives an http origin from it.
    return !CExternalGate::HttpOrigin(QUrl(url)).isEmpty();
}

// Page 1 or 2: the one instance its owner keeps, made on first request.
QWidget* ListPage(CClientContext* context, int id, QWidget* mainWnd)
{
    if (id == MODULE_LOCAL_PAPERS) {
        ILocalPaperPage* page = context->m_localLibrary.GetLocalPaperDlg();
        // The maker is called only while the library holds no page; without a maker the result is
        // null and CreateModuleDialog fails.
        if (!page && PageMakers().makeLocalPaperDlg)
            page = PageMakers().makeLocalPaperDlg(mainWnd);
        return dynamic_cast<QWidget*>(page);
    }
    return dynamic_cast<QWidget*>(context->m_fileDnMan.GetDownloadDlg(mainWnd));
}

} // namespace

int CreateModuleDialog(CClientContext* context, int id, const QString& url)
{
    IPageShell* shell = GetPageShell();
    QWidget* mainWnd = shell ? shell->GetMainWindow() : nullptr;
    // Valid ids run from 1 to MODULE_ID_MAX, and every check comes before any page is made.
    if (id <= 0 || id > MODULE_ID_MAX || !context || !mainWnd)
        return E_FAIL;

    QWidget* page = nullptr;
    CVXDHtmlDialog* webPage = nullptr;
    switch (id) {
    case MODULE_LOCAL_PAPERS:
    case MODULE_DOWNLOADS:
        page = ListPage(context, id, mainWnd);
        break;
    case MODULE_SETTINGS:
        page = GetConfigDialog(context->m_pConfigDlg, mainWnd);
        break;
    default:
        if (!IsHttpAddress(url)) {
            TraceCall(__FILE__, __LINE__, "CreateModuleDialog - module %d: not a web address", id);
            return E_FAIL;
        }
        webPage = new CVXDHtmlDialog(mainWnd);
        webPage->hide();
        webPage->Create();
        page = webPage;
        break;
    }
    if (!page)
        return E_FAIL;

    const int result = shell->AddPage(id, url, page);
    // Only web pages are new per call; the list and settings pages are shared, so a taken id
    // leaves them as they are.
    if (webPage) {
        if (result != 0)
            webPage->DestroyWindow(); // the id was taken: the first page stays
        else if (CurrentScriptCaller() == ScriptCaller::OwnPage)
            CExternalGate::Instance().AddPublisherOrigin(QUrl(url));
    }
    return result;
}

CVXConfigDialog* GetConfigDialog(QPointer<CVXConfigDialog>& slot, QWidget* parent)
{
    // The QPointer becomes null when the page is destroyed, so the next request makes a new one
    // into the same slot.
    if (!slot) {
        slot = new CVXConfigDialog(parent);
        slot->hide();
        slot->Create();
    }
    return slot;
}

int ResetOptionTimers(CClientContext* context)
{
    // Each step is skipped when the shell or the context is missing.
    if (IPageShell* shell = GetPageShell())
        shell->ResetCleanupTimer();
    if (context) {
        context->m_platformManager.ResetAutoDownloadTimer();
        context->m_fileDnMan.UpdateCacheDir();
    }
    return 0;
}

QString AppendAuthenticQuery(const QString& url, const QString& authParam)
{
    const qsizetype hash = url.indexOf(u'#');
    const QString base = hash < 0 ? url : url.left(hash);
    const QString fragment = hash < 0 ? QString() : url.mid(hash);
    // E.g. base "p?a=1" with fragment "#top" gives "p?a=1&" + authParam + "#top"; a base without
    // "?" gets "?" instead.
    return base + (base.contains(u'?') ? u'&' : u'?') + authParam + fragment;
}

QString MakeWebModuleUrl(CClientContext* context, const QString& registeredUrl)
{
    // The session's code goes only where the home publisher's pages are.
    const QUrl url(registeredUrl);
    // Only the PublisherPage class counts; any other class, or a null context, leaves the address
    // as registered.
    const bool home = CExternalGate::Instance().Classify(url, url) == ScriptCaller::PublisherPage;
    if (!home || !context)
        return registeredUrl;
    return AppendAuthenticQuery(registeredUrl, context->m_platformManager.GetAuthenticCodeParam());
}

void LoadWebModule(QWidget* page, const QString& registeredUrl)
{
    // Pages that are not web module pages are ignored.
    if (auto* webPage = qobject_cast<CVXDHtmlDialog*>(page))
        webPage->NavigateTo(MakeWebModuleUrl(CClientContext::GetInstance(), registeredUrl));
}

void ShowConfigDialog()
{
    // When a settings page is already open, its top-level window is raised instead of making
    // another.
    if (CVXConfigDialog* open = g_pOpenConfigDialog) {
        QWidget* window = open->window();
        window->show();
        window->raise();
        window->activateWindow();
        return;
    }
    // Owned here and deleted when DoModal returns.
    const auto dialog = std::make_unique<CVXConfigDialog>(nullptr);
    dialog->DoModal();
}

void InstallModulePages()
{
    St_PageMakers& makers = PageMakers();
    // Like the web and settings pages, the toolbar is made hidden and then Create is called before
    // the shell gets it.
    makers.makeToolbar = [](QWidget* mainWnd) -> QWidget* {
        auto* toolbar = new CVXClientToolbar(mainWnd);
        toolbar->hide();
        toolbar->Create();
        return toolbar;
    };
    makers.createModuleDialog = [](int id, const QString& url) {
        return CreateModuleDialog(CClientContext::GetInstance(), id, url);
    };
    makers.loadWebModule = &LoadWebModule;
    makers.showSelectedModule = [](QWidget* toolbar, int id) {
        if (auto* strip = qobject_cast<CVXClientToolbar*>(toolbar))
            strip->ShowModule(id);
    };
    makers.showConfigDialog = &ShowConfigDialog;
    // The option dialog lives on the stack for the length of its modal run.
    makers.runOptionDialog = [](QWidget* parent) {
        CSetOptionDlg dialog(parent);
        dialog.exec();
    };
}
