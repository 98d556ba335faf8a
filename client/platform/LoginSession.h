#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "client/platform/PlatformConst.h"
#include "port/HResult.h"

// The user's login at one publisher: state, user name and password of the current login, the
// description shown with the state, the session code and the body of the last login reply.
// UI thread only. Every change of state is handed to the notify function (the publisher's
// NotifyLoginState).
class CLoginSession final {
public:
    using NotifyFunction = std::function<void(std::uint32_t state, const QString& description)>;

    explicit CLoginSession(NotifyFunction notify);
    CLoginSession(const CLoginSession&) = delete;
    CLoginSession& operator=(const CLoginSession&) = delete;

    // E_PUBL_LOGIN_PENDING or E_PUBL_LOGGED_IN (nothing changes), else User_Loginning and S_OK.
    HRESULT BeginLogin(const QString& userName, const QString& password);
    // The login request's body; user name and password are written as character data.
    QString BuildLoginBody() const;
    static QString BuildLogoutBody();
    // Takes in the decoded reply of a "login" request (head, body and result XML).
    void OnLoginReply(const QString& headXml, const QString& bodyXml, const QString& resultXml);
    // User_Logout; the session code and the login time stay.
    void SetLoggedOut();
    // The password of the current login leaves memory; a new login after an expired session is
    // then sent with an empty one.
    void ForgetPassword() { m_strPassword.clear(); }

    std::uint32_t GetState() const { return m_nState; }
    QString GetDescription() const { return m_strDescription; }
    QString GetAuthenticCode() const { return m_strAuthenticCode; }
    QString GetUserName() const { return m_strUserName; }
    QString GetPassword() const { return m_strPassword; }
    QString GetReplyBody() const { return m_strReplyBody; }
    std::int64_t GetLoginTime() const { return m_nLoginTime; }
    // How many login replies the session has taken in: a renewed login counts, a repeated
    // notification of the same login does not.
    std::uint64_t GetLoginSerial() const { return m_nLoginSerial; }
    // The user name while logged in, else empty.
    QString GetLoggedInUserName() const;
    // The text of the child "name" of the stored reply body; empty when name is not an XML name,
    // the body does not parse or has no such child.
    QString GetUserAttribute(const QString& name) const;

private:
    void Notify();

    std::uint32_t m_nState = User_Logout;
    QString m_strUserName;
    QString m_strPassword; // in memory only, for a new login after an expired session
    QString m_strDescription;
    QString m_strAuthenticCode;
    QString m_strReplyBody;
    std::int64_t m_nLoginTime = 0;
    std::uint64_t m_nLoginSerial = 0;
    NotifyFunction m_notify;
};

// True for a name that XML accepts as an element name (no namespace prefix).
bool IsXmlElementName(QStringView name);
