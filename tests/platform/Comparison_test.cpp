// labels: core net tsan
// timeout: 300
// lock: keyring
// The comparison of a player's registration with the stored one, against two sample publishers.

#include "client/platform/AuthexClient.h"
#include "client/platform/LoginInfo.h"
#include "client/platform/PublisherFiles.h"
#include "port/PostedMessage.h"
#include "tests/platform/PlatformSandbox.h"

using namespace platformtest;
using testsupport::WaitFor;

namespace {

// ---- The comparison of a player's registration with the stored one

class InfoChangedWindow final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == port::PostedMessage::EventType()) {
            auto* msg = static_cast<port::PostedMessage*>(e);
            if (msg->Message() == WM_PUBLISHER_EVENT && msg->WParam() == PUBEVENT_INFO_CHANGED)
                ids.push_back(*msg->Payload<QString>());
        }
        return true;
    }
    std::vector<QString> ids;
};

class ComparisonTest : public PlatformSandbox {
protected:
    // Two sample publishers: the stored one and the one a player names.
    void StartPeers()
    {
        StartPeer();
        m_player = std::make_unique<testsupport::Peer>(QStringLiteral("sample_publisher.py"));
        ASSERT_TRUE(m_player->IsReady());
    }

    static QByteArray Document(const char* dateTime)
    {
        return QByteArray(R"([{"document": "<capability><publisherName>P</publisherName><dateTime>)") + dateTime
            + R"(</dateTime><loginService><URL>http://127.0.0.1:1/l</URL><Name>L</Name></loginService></capability>"}])";
    }

    void ScriptPlayer(const QByteArray& replies)
    {
        std::swap(m_peer, m_player);
        Script("capability", replies);
        std::swap(m_peer, m_player);
    }

    St_PublisherRegInfo Stored(const QString& id)
    {
        St_PublisherRegInfo info;
        LoadPublisherIni(id, info);
        return info;
    }

    std::unique_ptr<testsupport::Peer> m_player;
    InfoChangedWindow m_window;
    FakeSecretStore m_secrets{std::make_shared<FakeSecrets>()};
};

TEST_F(ComparisonTest, ANewerPlayerDocumentReplacesTheRegistrationAndTurnsAutoLoginOff)
{
    StartPeers();
    const QString stored = m_peer->Value(QStringLiteral("capability"));
    const QString offered = m_player->Value(QStringLiteral("capability"));
    ASSERT_TRUE(SavePublisherIni({U("Other"), U("Other"), stored, U("2008-1-1 0:0:0")}));
    SaveLoginInfo(U("Other"), {U("demo"), U("demo"), LOGININFO_FLAG_SAVE_USER_INFO | LOGININFO_FLAG_SAVE_PASSWORD
                                                          | LOGININFO_FLAG_AUTO_LOGIN},
                  &m_secrets);
    CAuthexClient authex(&m_window);
    authex.SetHomePublisherId(U("Home"));

    // Older: the stored registration stays, nothing is reported.
    ScriptPlayer(Document("2001-1-1 0:0:0"));
    ASSERT_TRUE(authex.Compare({U("Other"), U("Other"), offered, U("2009-1-1 0:0:0")}));
    ASSERT_TRUE(WaitFor([&] { return authex.Running() == 0; }, kBound));
    EXPECT_EQ(Stored(U("Other")).szPublUDDI, stored);
    EXPECT_TRUE(m_window.ids.empty());

    // Newer: the player's registration with its document's date, reported; no automatic login.
    ScriptPlayer(Document("2009-2-3 4:5:6"));
    ASSERT_TRUE(authex.Compare({U("Other"), U("Renamed"), offered, U("1999-1-1 0:0:0")}));
    ASSERT_TRUE(WaitFor([&] { return m_window.ids.size() == 1; }, kBound));
    EXPECT_EQ(m_window.ids[0], U("Other"));
    const St_PublisherRegInfo now = Stored(U("Other"));
    EXPECT_EQ(now.szPublUDDI, offered);
    EXPECT_EQ(now.szPublName, U("Renamed"));
    EXPECT_EQ(now.szUDDIVer, U("2009-2-3 4:5:6"));
    St_LoginInfo login;
    LoadLoginInfo(U("Other"), login, &m_secrets);
    EXPECT_EQ(login.dwFlags & LOGININFO_FLAG_AUTO_LOGIN, 0u);
    EXPECT_EQ(login.strPassword, U("demo")) << "the password waits for the user's next login";

    // The same registration again: no comparison.
    EXPECT_FALSE(authex.Compare({U("Other"), U("Renamed"), offered, U("x")}));
}

TEST_F(ComparisonTest, TheHomeRegistrationNeverChangesAndAPlayersNewAddressIsNeverStored)
{
    StartPeers();
    const QString stored = m_peer->Value(QStringLiteral("capability"));
    ASSERT_TRUE(SavePublisherIni({U("Home"), U("Home"), stored, U("2008-1-1 0:0:0")}));
    ASSERT_TRUE(SavePublisherIni({U("Other"), U("Other"), stored, U("2008-1-1 0:0:0")}));
    CAuthexClient authex(&m_window);
    authex.SetHomePublisherId(U("Home"));
    // The player's document is as new as the stored one: a comparison would replace the home
    // registration. None runs, and none fetched the player's document before it ended.
    EXPECT_FALSE(authex.Compare({U("Home"), U("Evil"), m_player->Url(QStringLiteral("/capability")), U("2099-1-1 0:0:0")}));
    ASSERT_TRUE(WaitFor([&] { return authex.Running() == 0; }, kBound));
    for (const auto& line : testsupport::ReadRequestLog(m_player->Value(QStringLiteral("log"))))
        EXPECT_NE(line.path, QStringLiteral("/capability"));
    EXPECT_EQ(Stored(U("Home")).szPublUDDI, stored);
    EXPECT_EQ(Stored(U("Home")).szPublName, U("Home"));

    // A player's address that answers with a new address: nothing is stored, nothing reported.
    EXPECT_TRUE(ComparePublisherService({U("Other"), U("Other"), m_player->Url(QStringLiteral("/moved")), U("x")}, {})
                == false);
    EXPECT_EQ(Stored(U("Other")).szPublUDDI, stored);

    // Nothing usable stored: the player's registration is saved and reported whatever the fetches give.
    EXPECT_TRUE(ComparePublisherService({U("Fresh"), U("Fresh"), U("http://127.0.0.1:1/none"), U("2008-1-1 0:0:0")}, {}));
    EXPECT_EQ(Stored(U("Fresh")).szPublName, U("Fresh"));
}


} // namespace
