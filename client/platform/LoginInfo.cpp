/*
 * Keeps one publisher's saved login: the user name and the flags go to the client profile, and the
 * password goes to a secret store. Each public function first turns the publisher ID into a
 * profile section, and an empty section stops it before anything is read or written. Saving clears
 * everything first and then writes only as far as the flags allow; SavePassword and AutoLogin are
 * set only after the store has taken the password. Loading resets the caller's record and reads
 * the flags one by one, and it moves a scrambled Password value of an older profile into the
 * store. The tagLOGINUSERINFO pair converts between 0/1 fields and flag bits and calls the save
 * and load functions.
 */
#include "client/platform/LoginInfo.h"

#include <memory>

#include "client/core/ClientConfig.h"
#include "client/core/PasswordScrambler.h"
#include "client/core/btrace.h"
#include "client/platform/PlatformConst.h"
#include "port/Format.h"
#include "port/Registry.h"
#include "port/SafePath.h"
#include "port/SecretStore.h"

namespace {

QString Latin(const char* text)
{
    return QString::fromLatin1(text);
}

// The profile section of one publisher; empty when the ID is refused.
QString Section(const QString& publisherId)
{
    // Every caller reads an empty result as a refusal, so an unsafe ID never reaches the profile
    // or the store.
    if (!port::IsSafeFileName(publisherId)) {
        TraceCall(__FILE__, __LINE__, "Publisher ID \"%s\" cannot name a login section, refused", publisherId);
        return {};
    }
    // For the ID "abc" the section is LOGININFO_SECTION followed by "/abc".
    return Latin(LOGININFO_SECTION) + u'/' + publisherId;
}

QString Profile()
{
    return Latin(CLIENT_PROFILE_KEY);
}

// The given store, or the session's Secret Service for the call.
class Secrets final {
public:
    // With a null store, this object creates and owns a port::SecretStore for its own lifetime; a
    // given store is only borrowed, and operator-> forwards to whichever is in use.
    explicit Secrets(port::ISecretStore* given)
    {
        if (!given) {
            m_owned = std::make_unique<port::SecretStore>();
            given = m_owned.get();
        }
        m_store = given;
    }
    port::ISecretStore* operator->() const { return m_store; }

private:
    std::unique_ptr<port::SecretStore> m_owned;
    port::ISecretStore* m_store = nullptr;
};

// Without the user attribute, these attributes match the passwords of every user of the publisher,
// which is what Clear needs.
port::SecretAttributes PasswordAttributes(const QString& publisherId)
{
    return {{Latin(SECRET_ATTR_KEY), Latin(SECRET_LOGIN_KEY)}, {Latin(SECRET_ATTR_PUBLISHER), publisherId}};
}

// The user attribute narrows Store and Lookup to one user's password at this publisher.
port::SecretAttributes PasswordAttributes(const QString& publisherId, const QString& user)
{
    port::SecretAttributes attributes = PasswordAttributes(publisherId);
    attributes.insert(Latin(SECRET_ATTR_USER), user);
    return attributes;
}

// Only SecretStatus::Ok counts as saved; any other status is traced and reported as false.
bool StorePassword(Secrets& secrets, const QString& publisherId, const QString& user, const QString& password)
{
    const port::SecretStatus status = secrets->Store(PasswordAttributes(publisherId, user),
                                                     port::Format(SECRET_LOGIN_LABEL, publisherId), password);
    if (status == port::SecretStatus::Ok)
        return true;
    TraceCall(__FILE__, __LINE__, "No Secret Service: the password of the login at %s is not saved", publisherId);
    return false;
}

// A missing entry reads as 0, the default passed here.
int ProfileInt(const QString& section, const char* entry)
{
    return port::GetProfileInt(Profile(), section, Latin(entry), 0);
}

void WriteInt(const QString& section, const char* entry, int value)
{
    port::WriteProfileInt(Profile(), section, Latin(entry), value);
}

} // namespace

// Blanks the user name, deletes any older profile's password value, clears the stored passwords
// and zeroes the three flags. A failed secret clear is only traced, and the flags are still reset.
// Returns 1 in every case, the refused ID included.
int ClearLoginInfo(const QString& publisherId, port::ISecretStore* store)
{
    const QString section = Section(publisherId);
    if (section.isEmpty())
        return 1;
    Secrets secrets(store);
    port::WriteProfileString(Profile(), section, Latin(LOGININFO_USER_NAME), QString());
    port::DeleteProfileValue(Profile(), section, Latin(LOGININFO_PASSWORD));
    if (secrets->Clear(PasswordAttributes(publisherId)) != port::SecretStatus::Ok)
        TraceCall(__FILE__, __LINE__, "No Secret Service: a saved password of the login at %s stays", publisherId);
    WriteInt(section, LOGININFO_SAVE_PASSWORD, 0);
    WriteInt(section, LOGININFO_AUTO_LOGIN, 0);
    WriteInt(section, LOGININFO_SAVE_USER_INFO, 0);
    return 1;
}

int SaveLoginInfo(const QString& publisherId, const St_LoginInfo& login, port::ISecretStore* store)
{
    const QString section = Section(publisherId);
    if (section.isEmpty())
        return 1;
    Secrets secrets(store);
    // Clearing first means a save with fewer flags leaves no earlier user name, password or
    // AutoLogin behind.
    ClearLoginInfo(publisherId, store);
    const bool saveUser = (login.dwFlags & LOGININFO_FLAG_SAVE_USER_INFO) != 0;
    WriteInt(section, LOGININFO_SAVE_USER_INFO, saveUser ? 1 : 0);
    if (!saveUser)
        return 1;
    port::WriteProfileString(Profile(), section, Latin(LOGININFO_USER_NAME), login.strUserName);
    if ((login.dwFlags & LOGININFO_FLAG_SAVE_PASSWORD) == 0)
        return 1;
    // When the store refuses the password, SavePassword and AutoLogin keep the 0 that the clear
    // wrote.
    if (!StorePassword(secrets, publisherId, login.strUserName, login.strPassword))
        return 1;
    WriteInt(section, LOGININFO_SAVE_PASSWORD, 1);
    // AutoLogin is only reached once the password is stored, so it is never saved without one.
    if (login.dwFlags & LOGININFO_FLAG_AUTO_LOGIN)
        WriteInt(section, LOGININFO_AUTO_LOGIN, 1);
    return 1;
}

int LoadLoginInfo(const QString& publisherId, St_LoginInfo& login, port::ISecretStore* store)
{
    // Reset first, so every early return hands back an empty record with no flags.
    login = St_LoginInfo{};
    const QString section = Section(publisherId);
    if (section.isEmpty())
        return 1;
    Secrets secrets(store);
    // Read before the flags are checked, so both early returns below can remove the value even
    // when the flags say nothing is saved.
    const std::optional<QByteArray> legacy = port::GetProfileBinary(Profile(), section, Latin(LOGININFO_PASSWORD));
    // Only bit 0 counts: a stored 3 reads as on, a stored 2 as off.
    if ((ProfileInt(section, LOGININFO_SAVE_USER_INFO) & 1) == 0) {
        if (legacy)
            port::DeleteProfileValue(Profile(), section, Latin(LOGININFO_PASSWORD));
        return 1;
    }
    login.dwFlags |= LOGININFO_FLAG_SAVE_USER_INFO;
    login.strUserName = port::GetProfileString(Profile(), section, Latin(LOGININFO_USER_NAME));
    if ((ProfileInt(section, LOGININFO_SAVE_PASSWORD) & 1) == 0) {
        if (legacy)
            port::DeleteProfileValue(Profile(), section, Latin(LOGININFO_PASSWORD));
        return 1;
    }
    login.dwFlags |= LOGININFO_FLAG_SAVE_PASSWORD;
    if (legacy) {
        // The older profile's scrambled form: moved to the Secret Service, then removed.
        UnscrambleUserPassword(login.strUserName, login.strPassword, *legacy);
        // The old value is deleted only once the store has the password; if the store fails, the
        // value stays and the move is tried again on the next load.
        if (StorePassword(secrets, publisherId, login.strUserName, login.strPassword))
            port::DeleteProfileValue(Profile(), section, Latin(LOGININFO_PASSWORD));
    } else if (secrets->Lookup(PasswordAttributes(publisherId, login.strUserName), login.strPassword)
               == port::SecretStatus::Unavailable) {
        // Only Unavailable clears the password; any other status leaves whatever Lookup put there.
        login.strPassword.clear();
        TraceCall(__FILE__, __LINE__, "No Secret Service: the saved password of the login at %s is not read",
                  publisherId);
    }
    // AutoLogin is read only on this path, that is, only when SavePassword is on.
    if (ProfileInt(section, LOGININFO_AUTO_LOGIN) & 1)
        login.dwFlags |= LOGININFO_FLAG_AUTO_LOGIN;
    return 1;
}

int SaveLoginUserInfo(const tagLOGINUSERINFO& info, const QString& publisherId, port::ISecretStore* store)
{
    St_LoginInfo login;
    login.strUserName = info.bszUserName;
    login.strPassword = info.bszPassword;
    // Takes the low bit of each field: user info becomes bit 0, password bit 1, auto login bit 2.
    // So 1, 1, 0 gives 3, and a field of 2 counts as 0.
    login.dwFlags = (static_cast<std::uint32_t>(info.bSaveUserInfo) & 1)
        | (static_cast<std::uint32_t>(info.bSavePassword) & 1) << 1 | (static_cast<std::uint32_t>(info.bAutoLogin) & 1) << 2;
    return SaveLoginInfo(publisherId, login, store);
}

int GetLoginUserInfo(const QString& publisherId, tagLOGINUSERINFO& info, port::ISecretStore* store)
{
    St_LoginInfo login;
    // The result is ignored; a refused ID still yields an empty record with every field 0.
    LoadLoginInfo(publisherId, login, store);
    info.bszUserName = login.strUserName;
    info.bszPassword = login.strPassword;
    info.bSaveUserInfo = (login.dwFlags & LOGININFO_FLAG_SAVE_USER_INFO) ? 1 : 0;
    info.bSavePassword = (login.dwFlags & LOGININFO_FLAG_SAVE_PASSWORD) ? 1 : 0;
    info.bAutoLogin = (login.dwFlags & LOGININFO_FLAG_AUTO_LOGIN) ? 1 : 0;
    return 1;
}

int ClearAutoLogin(const QString& publisherId)
{
    const QString section = Section(publisherId);
    if (!section.isEmpty())
        WriteInt(section, LOGININFO_AUTO_LOGIN, 0);
    return 1;
}
