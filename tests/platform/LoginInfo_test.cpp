// labels: dbus
// lock: keyring
// Saved logins: flags in the profile, the password in the session's keyring
// (scripts/test-session unlocks one).

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include "client/core/ClientConfig.h"
#include "client/core/PasswordScrambler.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PlatformConst.h"
#include "port/Registry.h"
#include "port/SecretStore.h"
#include "tests/core/ConfigSandbox.h"

namespace {

// Tests that a saved login keeps its flags and user name in the profile section
// LoginInfo/<publisher> and its password in a keyring reached through port::ISecretStore, whose
// items carry key, publisher and user attributes. Each test starts from ConfigSandbox's fresh
// profile and a keyring cleared under a schema private to the process. Saves go through
// SaveLoginUserInfo, reads through GetLoginUserInfo or LoadLoginInfo, and the checks then read the
// profile and keyring directly to see where each value landed. A store that answers Unavailable
// shows the behaviour without a Secret Service, and a scrambled binary password shows the older
// profile form being read.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A Secret Service that never answers.
class NoSecretService final : public port::ISecretStore {
public:
    // Each of the three calls ignores its arguments and answers Unavailable, so the tests below
    // expect a save through it to drop the password and every flag that needs one.
    port::SecretStatus Store(const port::SecretAttributes&, const QString&, const QString&) override
    {
        return port::SecretStatus::Unavailable;
    }
    port::SecretStatus Lookup(const port::SecretAttributes&, QString&) override { return port::SecretStatus::Unavailable; }
    port::SecretStatus Clear(const port::SecretAttributes&) override { return port::SecretStatus::Unavailable; }
};

// Adds to ConfigSandbox a real keyring under a per-process schema, plus helpers that read
// publisher P1's profile section and keyring item back.
class LoginInfoTest : public ConfigSandbox {
protected:
    // A schema of this process only, so that parallel test programs never see each other's items.
    static QString Schema()
    {
        return QStringLiteral("com.norvale.ZQNClient.LoginTest%1").arg(QCoreApplication::applicationPid());
    }
    void SetUp() override
    {
        ConfigSandbox::SetUp();
        // Only key and publisher are given, so the clear does not depend on the user name. The
        // assertion fails setup with the store's last error when the keyring cannot be cleared.
        ASSERT_EQ(m_keyring.Clear(Attributes()), port::SecretStatus::Ok) << m_keyring.LastError().toStdString();
    }
    void TearDown() override
    {
        // Cleared again so the session keyring keeps no test password after the run; the status is
        // not checked here.
        m_keyring.Clear(Attributes());
        ConfigSandbox::TearDown();
    }
    static port::SecretAttributes Attributes(const QString& user = {})
    {
        // Key and publisher are always set; user is added only when given, so Attributes("u")
        // names one user's item.
        port::SecretAttributes attributes{{U("key"), U("LoginPassword")}, {U("publisher"), U("P1")}};
        if (!user.isEmpty())
            attributes.insert(U("user"), user);
        return attributes;
    }
    QString Keyring(const QString& user)
    {
        QString secret;
        // The status is ignored: the secret starts empty, so a lookup that finds nothing leaves
        // the empty string the checks for a forgotten password compare against.
        m_keyring.Lookup(Attributes(user), secret);
        return secret;
    }
    static QString Section() { return U("LoginInfo/P1"); }
    static QString Profile() { return QString::fromLatin1(CLIENT_PROFILE_KEY); }
    // The raw file text, so a test can search it for a password that should never have been
    // written there.
    QByteArray ProfileText() { return ReadFile(ProfileFile()); }

    port::SecretStore m_keyring{Schema()};
};

TEST_F(LoginInfoTest, AllFlagsMakeARoundTripAndThePasswordStaysOutOfTheProfile)
{
    // The name and password mix non-ASCII characters with & and <, so both must survive profile
    // text and keyring unchanged; the three 1s are save user, save password and auto login.
    const tagLOGINUSERINFO saved{U("张三"), U("p&w<秘>"), 1, 1, 1};
    EXPECT_EQ(SaveLoginUserInfo(saved, U("P1"), &m_keyring), 1);
    EXPECT_EQ(Keyring(U("张三")), U("p&w<秘>"));
    EXPECT_FALSE(ProfileText().contains("p&w"));
    // The password must also be absent as the binary Password value, the profile's older form.
    EXPECT_FALSE(port::GetProfileBinary(Profile(), Section(), U("Password")).has_value());

    tagLOGINUSERINFO read;
    EXPECT_EQ(GetLoginUserInfo(U("P1"), read, &m_keyring), 1);
    EXPECT_EQ(read.bszUserName, U("张三"));
    EXPECT_EQ(read.bszPassword, U("p&w<秘>"));
    EXPECT_EQ(read.bSaveUserInfo, 1);
    EXPECT_EQ(read.bSavePassword, 1);
    EXPECT_EQ(read.bAutoLogin, 1);

    // A password saved for another user name reads as empty.
    port::WriteProfileString(Profile(), Section(), U("UserName"), U("other"));
    // The profile's user name no longer matches the keyring item's user attribute, so the read
    // still succeeds but finds no password.
    EXPECT_EQ(GetLoginUserInfo(U("P1"), read, &m_keyring), 1);
    EXPECT_TRUE(read.bszPassword.isEmpty());
}

TEST_F(LoginInfoTest, FlagsDependOnEachOther)
{
    struct Case {
        tagLOGINUSERINFO in;
        int saveUser, savePassword, autoLogin;
        const char* user;
        const char* password;
    };
    // Each row gives the saved flags, then the flags, user and password expected back. Without
    // save user everything is dropped; without save password auto login is dropped too. In the
    // last row 3 and 2 read as 1 and 0, giving the same result as the second row.
    const std::vector<Case> cases = {
        {{U("u"), U("p"), 0, 1, 1}, 0, 0, 0, "", ""},
        {{U("u"), U("p"), 1, 0, 1}, 1, 0, 0, "u", ""},
        {{U("u"), U("p"), 1, 1, 0}, 1, 1, 0, "u", "p"},
        {{U("u"), U("p"), 3, 2, 0}, 1, 0, 0, "u", ""}, // only the lowest bit counts
    };
    for (const Case& c : cases) {
        SaveLoginUserInfo(c.in, U("P1"), &m_keyring);
        tagLOGINUSERINFO read;
        GetLoginUserInfo(U("P1"), read, &m_keyring);
        EXPECT_EQ(read.bSaveUserInfo, c.saveUser);
        EXPECT_EQ(read.bSavePassword, c.savePassword);
        EXPECT_EQ(read.bAutoLogin, c.autoLogin);
        EXPECT_EQ(read.bszUserName, U(c.user));
        EXPECT_EQ(read.bszPassword, U(c.password));
        // Auto login is also checked in the profile itself; the default of -1 makes a missing key
        // fail.
        EXPECT_EQ(port::GetProfileInt(Profile(), Section(), U("AutoLogin"), -1), c.autoLogin);
    }
    // The third row stored "p" for user u; the fourth saved without a password, and that must
    // remove it from the keyring.
    EXPECT_TRUE(Keyring(U("u")).isEmpty()) << "a save without password forgets the saved one";

    ClearLoginInfo(U("P1"), &m_keyring);
    tagLOGINUSERINFO cleared;
    GetLoginUserInfo(U("P1"), cleared, &m_keyring);
    EXPECT_TRUE(cleared.bszUserName.isEmpty());
    EXPECT_EQ(cleared.bSaveUserInfo, 0);
}

TEST_F(LoginInfoTest, TheScrambledPasswordOfAnOlderProfileMovesToTheKeyring)
{
    // An older profile: flags and user name as plain values, the password as a binary value
    // produced by ScrambleUserPassword with the user name.
    port::WriteProfileInt(Profile(), Section(), U("SaveUserInfo"), 1);
    port::WriteProfileString(Profile(), Section(), U("UserName"), U("u"));
    port::WriteProfileInt(Profile(), Section(), U("SavePassword"), 1);
    port::WriteProfileInt(Profile(), Section(), U("AutoLogin"), 1);
    port::WriteProfileBinary(Profile(), Section(), U("Password"), ScrambleUserPassword(U("u"), U("old secret")));

    St_LoginInfo login;
    // Loading unscrambles the password, moves it into the keyring under user u and deletes the
    // binary value, as the next three checks show.
    LoadLoginInfo(U("P1"), login, &m_keyring);
    EXPECT_EQ(login.strPassword, U("old secret"));
    EXPECT_EQ(login.dwFlags, LOGININFO_FLAG_SAVE_USER_INFO | LOGININFO_FLAG_SAVE_PASSWORD | LOGININFO_FLAG_AUTO_LOGIN);
    EXPECT_EQ(Keyring(U("u")), U("old secret"));
    EXPECT_FALSE(port::GetProfileBinary(Profile(), Section(), U("Password")).has_value());
}

TEST_F(LoginInfoTest, WithoutASecretServiceNoPasswordIsSavedAndTheOldFormStays)
{
    NoSecretService none;
    // The user name is kept, but the password cannot be stored, so save password and auto login
    // read back as 0.
    SaveLoginUserInfo({U("u"), U("p"), 1, 1, 1}, U("P1"), &none);
    tagLOGINUSERINFO read;
    GetLoginUserInfo(U("P1"), read, &none);
    EXPECT_EQ(read.bszUserName, U("u"));
    EXPECT_TRUE(read.bszPassword.isEmpty());
    EXPECT_EQ(read.bSavePassword, 0);
    EXPECT_EQ(read.bAutoLogin, 0);

    port::WriteProfileInt(Profile(), Section(), U("SavePassword"), 1);
    // The older form written by hand: LoadLoginInfo still unscrambles it, and since no keyring can
    // take it over, the binary value stays in the profile.
    port::WriteProfileBinary(Profile(), Section(), U("Password"), ScrambleUserPassword(U("u"), U("old")));
    St_LoginInfo login;
    LoadLoginInfo(U("P1"), login, &none);
    EXPECT_EQ(login.strPassword, U("old"));
    EXPECT_TRUE(port::GetProfileBinary(Profile(), Section(), U("Password")).has_value());
}

TEST_F(LoginInfoTest, UnsafePublisherIdsAreRefused)
{
    // Ids with a parent step or a slash are refused: nothing reaches the profile, so its text has
    // no UserName key at all.
    SaveLoginUserInfo({U("u"), U("p"), 1, 1, 1}, U("../x"), &m_keyring);
    SaveLoginUserInfo({U("u"), U("p"), 1, 1, 1}, U("a/b"), &m_keyring);
    EXPECT_FALSE(ProfileText().contains("UserName"));
    tagLOGINUSERINFO read;
    GetLoginUserInfo(U("a/b"), read, &m_keyring);
    // Reading such an id gives no user either.
    EXPECT_TRUE(read.bszUserName.isEmpty());
}

} // namespace
