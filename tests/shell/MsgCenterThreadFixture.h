#pragma once

// The fixture of the message-centre thread tests: a history in a temporary folder, a recording
// prompt, and the thread's probe.

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "client/shell/HistoryCenter.h"
#include "client/shell/MsgCenterThread.h"
#include "client/shell/PromptReceiver.h"
#include "tests/shell/MsgCenterTestSupport.h"

namespace msgtest {

inline constexpr std::chrono::milliseconds kShortPeriod{20};

class ThreadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        msgtest::InitOnce();
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("MsgHistory")));
        m_folder = m_root.path() + QStringLiteral("/MsgHistory/");
        m_history = std::make_unique<CHistoryCenter>(m_folder);
        m_receiver = CPromptReceiver::Create(&m_window);
    }

    // withPrompt false: no receiver (the race checker cannot see the Qt event queue's locks).
    std::unique_ptr<CMsgCenterThread> MakeThread(std::chrono::milliseconds period, bool withPrompt = true)
    {
        return std::make_unique<CMsgCenterThread>(*m_history, withPrompt ? m_receiver : nullptr,
                                                  St_MsgCenterOptions{period, m_probe});
    }

    // Waits until a whole pass ran after this call: the one under way may have read the old feed.
    void NextPass()
    {
        const int from = m_probe->passes;
        ASSERT_TRUE(WaitFor([&] { return m_probe->passes >= from + 2; }));
        QCoreApplication::sendPostedEvents();
    }

    // The tree below the root without the temporary file, which a dropped message leaves, nor
    // the file a running pass may be saving it through (".downloadtempfile.xml.<random>").
    QStringList Tree() const
    {
        QStringList tree = msgtest::ListTree(m_root.path());
        const QString temp = QLatin1String(MSGHISTORY_TEMP_FILE);
        tree.removeIf([&](const QString& entry) {
            return entry == QStringLiteral("MsgHistory/") + temp || entry.startsWith(QStringLiteral("MsgHistory/.") + temp + u'.');
        });
        return tree;
    }

    static std::size_t Requests(const testsupport::Peer& peer) { return testsupport::ReadRequestLog(peer.Value("log")).size(); }

    QTemporaryDir m_root;
    QString m_folder;
    std::unique_ptr<CHistoryCenter> m_history;
    msgtest::CRecordingReceiver m_window;
    std::shared_ptr<CPromptReceiver> m_receiver;
    std::shared_ptr<St_MsgCenterProbe> m_probe = std::make_shared<St_MsgCenterProbe>();
};

} // namespace msgtest
