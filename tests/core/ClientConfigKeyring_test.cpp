// labels: dbus core
// lock: keyring
// The proxy password of the configuration in the session's keyring (scripts/test-session
// unlocks one).

#include <memory>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "client/core/ClientConfig.h"
#include "client/core/PasswordScrambler.h"
#include "port/Registry.h"
#include "port/SecretStore.h"
#include "tests/core/ConfigSandbox.h"

namespace {

// The lookup attributes for the stored proxy password. The round-trip tests find the
// configuration's item under them once the proxy user name matches the "user" attribute.
const port::SecretAttributes kProxyPassword{{QStringLiteral("key"), QStringLiteral("ProxyPassword")},
                                           {QStringLiteral("user"), QStringLiteral("anna")}};

class ClientConfigKeyringTest : public ConfigSandbox {
protected:
    // A schema of this process only, so that parallel test programs never see each other's items.
    static QString Schema()
    {
        return QStringLiteral("com.norvale.ZQNClient.ConfigTest%1").arg(QCoreApplication::applicationPid());
    }

    void SetUp() override
    {
        ConfigSandbox::SetUp();
        // Each test starts with no stored password. A failing Clear stops the test, because a
        // leftover item would make a later lookup pass without the configuration having stored
        // anything.
        ASSERT_EQ(m_keyring.Clear(kProxyPassword), port::SecretStatus::Ok) << m_keyring.LastError().toStdString();
    }
    void TearDown() override
    {
        m_keyring.Clear(kProxyPassword);
        ConfigSandbox::TearDown();
    }

    static std::unique_ptr<CClientConfig> MakeConfig()
    {
        CClientConfig::Options options;
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        // A real store under the per-process schema, the same one m_keyring reads, so each test
        // sees what the configuration wrote.
        options.secretStore = std::make_unique<port::SecretStore>(Schema());
        return std::make_unique<CClientConfig>(std::move(options));
    }
    static QString Profile() { return QString::fromLatin1(CLIENT_PROFILE_KEY); }
    QString Keyring()
    {
        // Lookup's status is ignored: when nothing is stored, an empty string comes back.
        QString secret;
        m_keyring.Lookup(kProxyPassword, secret);
        return secret;
    }

    port::SecretStore m_keyring{Schema()};
};

TEST_F(ClientConfigKeyringTest, TheProxyPasswordMakesARoundTripThroughTheKeyring)
{
    {
        // The configuration is destroyed at the closing brace, and its exit save writes the
        // password. The checks below rely on that.
        auto config = MakeConfig();
        config->ProxyInfo.ProxyUserName = "anna";
        config->ProxyInfo.ProxyUserPassword = QStringLiteral("pässwort 密码");
    }
    EXPECT_EQ(Keyring(), QStringLiteral("pässwort 密码"));
    // The password goes to the keyring only, with no copy in the profile.
    EXPECT_FALSE(port::RegistryKey(Profile()).HasValue(u"ProxyUserPassword"));
    EXPECT_EQ(MakeConfig()->ProxyInfo.ProxyUserPassword, QStringLiteral("pässwort 密码"));
}

TEST_F(ClientConfigKeyringTest, AnOldHexPasswordInTheProfileMovesToTheKeyring)
{
    port::WriteProfileString(Profile(), {}, u"ProxyUserName", u"anna");
    // The profile holds the old hex form of the password beside the user name.
    port::WriteProfileString(Profile(), {}, u"ProxyUserPassword", EncodePasswordHex(u"anna", u"legacy!"));

    // Constructing the configuration decodes the hex form, moves it into the keyring and removes
    // the profile entry. All three checks below pass while the configuration is still alive.
    auto config = MakeConfig();
    EXPECT_EQ(config->ProxyInfo.ProxyUserPassword, QStringLiteral("legacy!"));
    EXPECT_EQ(Keyring(), QStringLiteral("legacy!"));
    EXPECT_FALSE(ReadFile(ProfileFile()).contains("ProxyUserPassword="));
}

} // namespace
