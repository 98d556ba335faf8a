#pragma once

#include <cstdint>

#include <QString>

namespace port {
class ISecretStore;
}

// The saved login of one publisher, in memory.
struct St_LoginInfo {
    QString strUserName;
    QString strPassword; // clear text, never written to a file
    std::uint32_t dwFlags = 0; // LOGININFO_FLAG_...
};

// The login record players and pages hand over (flags 0 or 1).
struct tagLOGINUSERINFO {
    QString bszUserName;
    QString bszPassword;
    std::int32_t bSaveUserInfo = 0;
    std::int32_t bSavePassword = 0;
    std::int32_t bAutoLogin = 0;
};

// The saved logins live in the client's profile, section "LoginInfo/<publisher ID>"
// ("SaveUserInfo", "UserName", "SavePassword", "AutoLogin"). The password is kept in the
// Secret Service under the publisher ID and user name, never in the profile; a scrambled
// "Password" value of an older profile is read, moved there and removed. Without a Secret
// Service a password is not saved (SavePassword and AutoLogin stay 0) and a trace line says so.
// A publisher ID that is not a safe name is refused: nothing is read or written.
//
// secrets: the password store; null uses the session's Secret Service.

int SaveLoginInfo(const QString& publisherId, const St_LoginInfo& login, port::ISecretStore* secrets = nullptr);
int LoadLoginInfo(const QString& publisherId, St_LoginInfo& login, port::ISecretStore* secrets = nullptr);
int ClearLoginInfo(const QString& publisherId, port::ISecretStore* secrets = nullptr);
int SaveLoginUserInfo(const tagLOGINUSERINFO& info, const QString& publisherId, port::ISecretStore* secrets = nullptr);
int GetLoginUserInfo(const QString& publisherId, tagLOGINUSERINFO& info, port::ISecretStore* secrets = nullptr);

// Turns the automatic login of publisherId off (its capability address was replaced): the saved
// password waits for the user's next login. 1.
int ClearAutoLogin(const QString& publisherId);
