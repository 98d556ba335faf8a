/*
 * Implements the pages' script object, forwarding most methods to the download manager, the local
 * paper library or the platform manager. Each of these methods fetches them anew through m_links
 * on every call, and a null link makes it return 0 or do nothing. Module and menu calls go to the
 * main window's page shell, and the popup menu is deferred to the event loop. GetUserInfo asks who
 * the current script caller is before handing out the session code. The two safety methods keep a
 * bit mask of enabled options. CreateClientActivex builds the instance bound to a context and
 * registers it as the pages' external object.
 */
#include "client/pages/script/LumapostActivex.h"

#include <QWebEnginePage>

#include "client/context/ClientContext.h"
#include "client/core/XmlHelper.h"
#include "client/pages/HtmlPopoDialog.h"
#include "client/pages/PageMakers.h"
#include "client/pages/PageShell.h"
#include "client/pages/script/ActivexDefs.h"
#include "client/pages/script/PageFunction.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PlatformConst.h"
#include "port/XmlDom.h"

namespace {

// Compares case-insensitively against the five interface ids the object answers for, so an id
// written in lower case matches the same id listed in upper case.
bool HasInterface(const QString& iid)
{
    for (const char* known : {IID_IUNKNOWN, IID_IDISPATCH, IID_ILUMAPOSTACTIVEX, IID_ICONNECTIONPOINTCONTAINER,
                              IID_IOBJECTSAFETY}) {
        if (iid.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// An element the node lacks yields PAPER_ABSENT_TEXT, a single space, rather than an empty string,
// and that space is what reaches AddTask.
QString PaperText(const port::XmlNode& node, const char16_t* name)
{
    return GetXPathTextDef(node, name, QString::fromUtf16(PAPER_ABSENT_TEXT));
}

} // namespace

// The pointers point into the context's own members, so they stay valid only as long as that
// context does.
St_ActivexLinks LinksOf(CClientContext& context)
{
    return {&context.m_fileDnMan, &context.m_localLibrary, &context.m_platformManager};
}

// The atomic load gives null before start-up has made the context; the all-null links then make
// every method report 0 or do nothing.
St_ActivexLinks ClientContextLinks()
{
    // Calls are served by the main window's loop, after the start-up made the context.
    CClientContext* context = g_pClientContext.load();
    return context ? LinksOf(*context) : St_ActivexLinks{};
}

CLumapostActivex::CLumapostActivex(ActivexLinks links)
    : m_links(std::move(links))
{
}

int CLumapostActivex::AddTask(const QString& publisherName, const QString& publisherId, const QString& paperName,
                              const QString& paperId, const QString& date, const QString& url,
                              const QString& previewUrl)
{
    // 0 without a download manager; otherwise the manager's own result is passed through.
    CFileDnMan* dnMan = m_links().dnMan;
    return dnMan ? dnMan->AddTask(publisherName, publisherId, paperName, paperId, date, url, previewUrl) : 0;
}

int CLumapostActivex::AddTaskByXML(const QString& taskInfoXml)
{
    // Stays 0 unless at least one file node reaches the download manager.
    int result = 0;
    CFileDnMan* dnMan = m_links().dnMan;
    const port::XmlDocument doc = LoadXmlString(taskInfoXml);
    // Unparseable XML or a document without a /paper root returns 0 before anything is added.
    const port::XmlNode paper = doc ? SelectSingleNode(PAPER_XPATH, doc) : port::XmlNode();
    if (!paper || !dnMan)
        return result;
    const QString publisherName = PaperText(paper, PAPER_PUBLISHER_NAME);
    const QString publisherId = PaperText(paper, PAPER_PUBLISHER_ID);
    const QString paperName = PaperText(paper, PAPER_PAPER_NAME);
    const QString paperId = PaperText(paper, PAPER_PAPER_ID);
    // Each file node adds one task sharing the four paper fields, and result is overwritten each
    // time. For example, three files whose AddTask calls give 1, 1 and 0 make the method return 0;
    // no file nodes also gives 0.
    for (const port::XmlNode& file : SelectNodes(PAPER_FILES_XPATH, paper)) {
        result = dnMan->AddTask(publisherName, publisherId, paperName, paperId, PaperText(file, PAPER_FILE_DATE),
                                PaperText(file, PAPER_FILE_URL), PaperText(file, PAPER_FILE_PREVIEW));
    }
    return result;
}

int CLumapostActivex::QueryTaskInfo(const QString& paperId, const QString& date)
{
    CFileDnMan* dnMan = m_links().dnMan;
    return dnMan ? dnMan->QueryTaskInfo(paperId, date) : 0;
}

int CLumapostActivex::SetTaskInfo(const QString& url, const QString& xml)
{
    // The links are fetched once, so the task update and the preview image use the same set. The
    // method returns 0 whatever either call does.
    const St_ActivexLinks links = m_links();
    // 1: no task has the URL.
    if (links.dnMan && links.dnMan->SetTaskInfo(url, xml) == 1 && links.library)
        links.library->SetPreviewImage(url, xml);
    return 0;
}

int CLumapostActivex::AddModule(int id, const QString& url)
{
    // E_FAIL comes back as the integer result when no module-page maker is set or there is no main
    // window; otherwise it is the maker's result.
    const auto& make = PageMakers().createModuleDialog;
    if (!make || !GetMainWindow())
        return E_FAIL;
    return make(id, url);
}

int CLumapostActivex::SelectModule(int moduleId)
{
    if (!GetMainWindow())
        return E_FAIL;
    // The page shell's SelectPage result is the script's result.
    return GetPageShell()->SelectPage(moduleId);
}

int CLumapostActivex::GetCurModule()
{
    // Always 0, whichever page is shown.
    return 0; // whatever page is shown
}

void CLumapostActivex::ZQnPopupMenu(const QString& type, int x, int y)
{
    // The menu and its command (a page among them) run after the caller's call has returned.
    QMetaObject::invokeMethod(
        this,
        [type, x, y] {
            // Checked when the queued call runs, not when it was queued. The lambda holds its own
            // copies of type and coordinates, and Qt drops the call if this object is gone by
            // then.
            if (GetMainWindow())
                GetPageShell()->ShowSystemPopupMenu(type, x, y);
        },
        Qt::QueuedConnection);
}

int CLumapostActivex::UserLogin(const QString& userName, const QString& password, int savePwd, int autoLogin)
{
    CPlatformManager* platform = m_links().platform;
    if (!platform)
        return 0;
    tagLOGINUSERINFO info;
    info.bszUserName = userName;
    info.bszPassword = password;
    // The user info is always saved; saving the password and automatic login follow the caller's
    // two flags.
    info.bSaveUserInfo = 1;
    info.bSavePassword = savePwd;
    info.bAutoLogin = autoLogin;
    return platform->Login(info);
}

int CLumapostActivex::GetLoginStatus()
{
    CPlatformManager* platform = m_links().platform;
    // Without a platform, the state reported is User_Logout.
    return static_cast<int>(platform ? platform->GetLoginState() : User_Logout);
}

St_ScriptReturn CLumapostActivex::GetUserInfo(const QString& param)
{
    St_ScriptReturn answer;
    // The value starts as an empty string, which is what a refused call or a call without a
    // platform returns. The session-code check below is case-insensitive, so "AuthenticCode" is
    // refused too.
    answer.value = QString();
    // The session code goes to the home publisher's own pages only.
    if (param.compare(QLatin1StringView(ACTIVEX_AUTHCODE_ATTRIBUTE), Qt::CaseInsensitive) == 0
        && CurrentScriptCaller() != ScriptCaller::PublisherPage)
        return answer;
    if (CPlatformManager* platform = m_links().platform)
        answer.value = platform->GetUserInfo(param); // never the password
    return answer;
}

void CLumapostActivex::UserLogout()
{
    // Logout's result is discarded here, so script sees undefined.
    Logout();
}

int CLumapostActivex::Logout()
{
    CPlatformManager* platform = m_links().platform;
    CPublisher* publisher = platform ? platform->GetPublisher() : nullptr;
    // 0 without a platform or publisher; otherwise AsynLogout's result as an int.
    return publisher ? static_cast<int>(publisher->AsynLogout()) : 0;
}

int CLumapostActivex::ReadPaper(const QString& paperId, const QString& date)
{
    CLocalPaperLibrary* library = m_links().library;
    // 0 without a library; otherwise OpenIssue's result.
    return library ? library->OpenIssue(paperId, date) : 0;
}

int CLumapostActivex::RemovePaper(const QString& paperId, const QString& date)
{
    CLocalPaperLibrary* library = m_links().library;
    // 0 without a library; otherwise ConfirmRemovePaper's result as an int.
    return library ? static_cast<int>(library->ConfirmRemovePaper(paperId, date)) : 0;
}

void CLumapostActivex::ShowPopoDialog(const QString& title, const QString& text, const QString& param)
{
    ::ShowPopoDialog(title, text, param);
}

// Nothing happens when no info-dialog maker is set. The first five parameters are never read.
void CLumapostActivex::ShowInfoDialog(const QString&, const QString&, const QString&, const QString&,
                                      const QString&, const QString& url)
{
    // The page shows the task of that URL as it is, not the caller's texts.
    if (const auto& show = PageMakers().showInfoDialog)
        show(url);
}

void CLumapostActivex::SetOnUserStateChange(St_ScriptFunction function)
{
    CPlatformManager* platform = m_links().platform;
    if (!platform)
        return;
    std::shared_ptr<IUserStateCallback> callback;
    // A zero token, or a current script page that is not a web page, leaves callback null. The
    // null callback is still handed to SetStateCallback under this object.
    if (auto* page = qobject_cast<QWebEnginePage*>(CurrentScriptPage()); page && function.token != 0)
        callback = std::make_shared<CPageFunction>(page, function.token);
    platform->SetStateCallback(this, std::move(callback));
}

QString CLumapostActivex::GetAppName() const
{
    return QString::fromLatin1(LUMAPOSTACTIVEX_APP_NAME);
}

QString CLumapostActivex::GetAppVersion() const
{
    return QString::fromLatin1(LUMAPOSTACTIVEX_APP_VERSION);
}

HRESULT CLumapostActivex::GetInterfaceSafetyOptions(const QString& iid, std::uint32_t* supported,
                                                    std::uint32_t* enabled) const
{
    // Null out pointers are rejected with E_POINTER before the interface id is even looked at.
    if (!supported || !enabled)
        return E_POINTER;
    // Unknown ids give E_NOINTERFACE and leave both out values untouched.
    if (!HasInterface(iid))
        return E_NOINTERFACE;
    *supported = ACTIVEX_SUPPORTED_SAFETY;
    *enabled = m_dwCurrentSafety;
    return S_OK;
}

HRESULT CLumapostActivex::SetInterfaceSafetyOptions(const QString& iid, std::uint32_t mask, std::uint32_t options)
{
    if (!HasInterface(iid))
        return E_NOINTERFACE;
    // Any mask bit outside the two supported ones fails the whole call. For example, mask 0x4
    // gives 0x4 & ~0x3 = 0x4, so the result is E_FAIL.
    if (mask & ~ACTIVEX_SUPPORTED_SAFETY)
        return E_FAIL;
    // Only the masked bits change. For example, current 0x2, mask 0x1 and options 0x3 give (0x2 &
    // ~0x1) | (0x3 & 0x1) = 0x3.
    m_dwCurrentSafety = (m_dwCurrentSafety & ~mask) | (options & mask);
    return S_OK;
}

std::shared_ptr<ILumapostActivex> CreateClientActivex(CClientContext& context)
{
    // The lambda keeps a reference to the context and re-reads its parts through LinksOf at each
    // call.
    auto activex = std::make_shared<CLumapostActivex>([&context] { return LinksOf(context); });
    // The registry is given a plain pointer; the returned shared_ptr is what keeps the object
    // alive.
    RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), activex.get());
    return activex;
}
