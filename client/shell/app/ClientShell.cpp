/*
 * Links the shell to the platform manager, the download manager and CExternalGate. The constructor
 * registers this object in all three places and the destructor undoes each one. The remaining
 * methods forward to the context's main dialog, which may still be null. The title change records
 * the name in the context either way, and message boxes use the dialog as their parent.
 */
#include "client/shell/app/ClientShell.h"

#include <QWidget>

#include "client/context/ClientContext.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/HtmlPopoDialog.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageMakers.h"
#include "client/pages/PagesDef.h"
#include "client/shell/app/VXClientDlg.h"

CClientShell::CClientShell(CClientContext& context)
    : m_context(context)
{
    m_context.m_platformManager.SetShell(this);
    SetDownloadShell(this);
    // The home publisher's pages get window.external: its capability and service addresses.
    CExternalGate::Instance().SetPublisherAddressSource([&context] {
        const CPublisher* publisher = context.m_platformManager.GetPublisher();
        return publisher ? publisher->GetAddresses() : std::vector<QString>();
    });
}

CClientShell::~CClientShell()
{
    m_context.m_platformManager.SetShell(nullptr);
    CExternalGate::Instance().SetPublisherAddressSource({});
    // Cleared only while it is still this object, so a shell installed later stays.
    if (GetDownloadShell() == this)
        SetDownloadShell(nullptr);
}

// The toast always gets an empty third argument whatever param holds.
void CClientShell::ShowPopoDialog(const QString& title, const QString& text, std::intptr_t /*param*/)
{
    ::ShowPopoDialog(title, text, QString()); // every caller passes 0
}

void CClientShell::ShowPopoDialog(const QString& title, const QString& text, std::uintptr_t /*param*/)
{
    ::ShowPopoDialog(title, text, QString()); // every caller passes 0
}

void CClientShell::SetMainTitle(const QString& title)
{
    m_context.m_strPlatformName = title;
    if (m_context.m_pMainDlg)
        m_context.m_pMainDlg->SetCaption(title);
}

void CClientShell::ReselectCurrentPage()
{
    if (CVXClientDlg* window = m_context.m_pMainDlg)
        window->SelectPage(window->CurrentPage());
}

void CClientShell::MessageBoxOk(const QString& text)
{
    PageMessageBox(m_context.m_pMainDlg, text, QString(), MB_OK);
}

bool CClientShell::MessageBoxOkCancel(const QString& text)
{
    // Any result other than IDOK counts as cancel.
    return PageMessageBox(m_context.m_pMainDlg, text, QString(), MB_OKCANCEL) == IDOK;
}

IFileDnloadPage* CClientShell::CreateDownloadDlg(void* parent, CFileDnMan* manager)
{
    // Without an installed maker the caller gets null instead of a page; parent is taken to be a
    // QWidget.
    if (!PageMakers().makeDownloadDlg)
        return nullptr;
    return PageMakers().makeDownloadDlg(static_cast<QWidget*>(parent), manager);
}
