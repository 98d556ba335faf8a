/*
 * Fills the shared page makers with the list pages. The parameterless form binds the links to the
 * client context and looks the context up on each call, so a missing context yields null instead
 * of an object. The other form stores makers that build the download list and the library page,
 * refill the library tree, run the exit dialog modally and open the task-properties page. Each
 * maker captures the links by value, so they remain usable after this call returns.
 */
#include "client/pages/lists/InstallListPages.h"

#include "client/context/ClientContext.h"
#include "client/pages/PageMakers.h"
#include "client/pages/lists/ExitDlg.h"
#include "client/pages/lists/FileDnloadDlg.h"
#include "client/pages/lists/HtmlTaskInfoDialog.h"

void InstallListPages()
{
    St_ListPagesLinks links;
    links.manager = []() -> CFileDnMan* {
        CClientContext* context = CClientContext::GetInstance();
        return context ? &context->m_fileDnMan : nullptr;
    };
    links.library = []() -> CLocalPaperLibrary* {
        CClientContext* context = CClientContext::GetInstance();
        return context ? &context->m_localLibrary : nullptr;
    };
    links.libraryPage.requestDownloadList = [](const CBacknumberParam& param) {
        if (CClientContext* context = CClientContext::GetInstance())
            context->m_platformManager.RequestDownloadList(param);
    };
    InstallListPages(std::move(links));
}

void InstallListPages(St_ListPagesLinks links)
{
    St_PageMakers& makers = PageMakers();
    // The download page gets the manager its caller passes, not the one from the links.
    makers.makeDownloadDlg = [](QWidget* parent, CFileDnMan* manager) -> IFileDnloadPage* {
        return new CFileDnloadDlg(parent, manager);
    };
    makers.makeLocalPaperDlg = [links](QWidget* parent) -> ILocalPaperPage* {
        return new CLocalPaperDlg(parent, links.library ? links.library() : nullptr, links.libraryPage);
    };
    makers.fillLibraryTree = [links] {
        CLocalPaperLibrary* library = links.library ? links.library() : nullptr;
        // The tree is refilled only when the library's registered page is a CLocalPaperDlg.
        if (auto* page = library ? dynamic_cast<CLocalPaperDlg*>(library->GetLocalPaperDlg()) : nullptr)
            page->FillTree();
    };
    makers.runExitDialog = [](QWidget* parent) {
        CExitDlg dialog(parent);
        return dialog.DoModal();
    };
    makers.showInfoDialog = [links](const QString& url) {
        // With no manager or no task for the URL, ShowTaskInfoDialog opens nothing and returns
        // null.
        ShowTaskInfoDialog(links.manager ? links.manager() : nullptr, url);
    };
}
