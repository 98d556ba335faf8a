#pragma once

// The pages' script object (window.external of the pages whose row says so, and the class
// LumapostActivex on the bus): download tasks, module pages, the home platform's login, the
// library's issues, toasts and the task-properties page.

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "client/pages/ScriptDispatch.h"
#include "client/platform/PlatformShell.h"
#include "port/HResult.h"

class CClientContext;
class CFileDnMan;
class CLocalPaperLibrary;
class CPlatformManager;

// What an instance works on; any may be null (its methods then do nothing and report 0).
struct St_ActivexLinks {
    CFileDnMan* dnMan = nullptr;
    CLocalPaperLibrary* library = nullptr;
    CPlatformManager* platform = nullptr;
};
// Asked at every call: an instance may outlive the context, or come before it.
using ActivexLinks = std::function<St_ActivexLinks()>;
St_ActivexLinks LinksOf(CClientContext& context);
// The one client context's parts; all null without a context (none is made here).
St_ActivexLinks ClientContextLinks();

// Script sees each method's out value as its result. Member names match without regard to case
// (ScriptDispatch). UI thread only.
class CLumapostActivex final : public QObject, public ILumapostActivex {
    Q_OBJECT
    Q_PROPERTY(St_ScriptFunction OnUserStateChange READ GetOnUserStateChange WRITE SetOnUserStateChange)
    Q_PROPERTY(QString app_name READ GetAppName)
    Q_PROPERTY(QString app_version READ GetAppVersion)
public:
    explicit CLumapostActivex(ActivexLinks links);

    Q_INVOKABLE int AddTask(const QString& publisherName, const QString& publisherId, const QString& paperName,
                            const QString& paperId, const QString& date, const QString& url,
                            const QString& previewUrl) override;
    // One task per file of a "paper" document; the last one's result, 0 when none was added.
    Q_INVOKABLE int AddTaskByXML(const QString& taskInfoXml);
    Q_INVOKABLE int QueryTaskInfo(const QString& paperId, const QString& date);
    // The task's fields, else the library issue's preview image; 0.
    Q_INVOKABLE int SetTaskInfo(const QString& url, const QString& xml);
    Q_INVOKABLE int AddModule(int id, const QString& url);
    Q_INVOKABLE int SelectModule(int moduleId);
    Q_INVOKABLE int GetCurModule();
    Q_INVOKABLE void ZQnPopupMenu(const QString& type, int x, int y);
    Q_INVOKABLE int UserLogin(const QString& userName, const QString& password, int savePwd, int autoLogin);
    Q_INVOKABLE int GetLoginStatus();
    // "authenticcode" only for the home publisher's pages; "password" never.
    Q_INVOKABLE St_ScriptReturn GetUserInfo(const QString& param);
    // Its out value is no result: script gets undefined (Logout gives it).
    Q_INVOKABLE void UserLogout();
    Q_INVOKABLE int ReadPaper(const QString& paperId, const QString& date);
    Q_INVOKABLE int RemovePaper(const QString& paperId, const QString& date);
    Q_INVOKABLE void ShowPopoDialog(const QString& title, const QString& text, const QString& param);
    Q_INVOKABLE void ShowInfoDialog(const QString& paperName, const QString& date, const QString& totalSize,
                                    const QString& currSize, const QString& localFile, const QString& url);

    // Put only: a page's function (or null) becomes this object's login-state callback.
    St_ScriptFunction GetOnUserStateChange() const { return {}; }
    void SetOnUserStateChange(St_ScriptFunction function);
    QString GetAppName() const;
    QString GetAppVersion() const;

    // UserLogout with its out value.
    int Logout();

    // IObjectSafety; iid is an interface id in braces.
    HRESULT GetInterfaceSafetyOptions(const QString& iid, std::uint32_t* supported, std::uint32_t* enabled) const;
    HRESULT SetInterfaceSafetyOptions(const QString& iid, std::uint32_t mask, std::uint32_t options);

private:
    ActivexLinks m_links;
    std::uint32_t m_dwCurrentSafety = 0;
};

// The class as the context makes its instance (on the UI thread, where the start-up makes the
// context): it becomes window.external of the pages.
std::shared_ptr<ILumapostActivex> CreateClientActivex(CClientContext& context);
