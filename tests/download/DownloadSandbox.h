#pragma once

// Shared helpers of the download tests: a configuration in a sandbox with its paper and cache
// folders, the Qt application for posted events, and recording stand-ins for the shell.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include "client/core/ClientConfig.h"
#include "client/download/DownloadShell.h"
#include "tests/core/ConfigSandbox.h"
#include "tests/core/FakeSecretStore.h"

namespace dltest {

// The one application object of a test program (posted events need it); never destroyed.
inline QCoreApplication* App()
{
    static int argc = 1;
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Pumps posted events until done() holds or a generous bound passes; the result of done().
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    QDeadlineTimer deadline(bound);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class RecordingShell final : public IDownloadShell {
public:
    void ShowPopoDialog(const QString& title, const QString& text, std::uintptr_t) override { toasts << title + u'|' + text; }
    void MessageBoxOk(const QString& text) override { boxes << text; }
    bool MessageBoxOkCancel(const QString& text) override
    {
        questions << text;
        return answerOk;
    }

    QStringList toasts;
    QStringList boxes;
    QStringList questions;
    bool answerOk = true;
};

class RecordingPage final : public ILocalPaperPage {
public:
    void UpdatePaperItem(const port::XmlNode& paper) override { updated.push_back(paper); }
    void RemovePaperItem(const port::XmlNode& paper) override { removed.push_back(paper); }

    std::vector<port::XmlNode> updated;
    std::vector<port::XmlNode> removed;
};

// A configuration whose paper and cache folders lie in the sandbox, installed as g_pClientConfig,
// and a recording shell.
class DownloadSandbox : public ConfigSandbox {
protected:
    void SetUp() override
    {
        ConfigSandbox::SetUp();
        App();
        CClientConfig::Options options;
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.secretStore = std::make_unique<FakeSecretStore>(std::make_shared<FakeSecrets>());
        m_config = std::make_unique<CClientConfig>(std::move(options));
        m_config->MyPaperPath = Papers();
        m_config->MyCachePath = Cache();
        ASSERT_TRUE(QDir().mkpath(Papers()));
        ASSERT_TRUE(QDir().mkpath(Cache()));
        g_pClientConfig = m_config.get();
        SetDownloadShell(&m_shell);
    }

    void TearDown() override
    {
        SetDownloadShell(nullptr);
        g_pClientConfig = nullptr;
        m_config.reset();
        ConfigSandbox::TearDown();
    }

    QString Papers() const { return m_dir.filePath(QStringLiteral("papers")); }
    QString Cache() const { return m_dir.filePath(QStringLiteral("cache")); }
    QString Paper(const QString& relative) const { return Papers() + u'/' + relative; }
    QString Cached(const QString& name) const { return Cache() + u'/' + name; }

    static bool Exists(const QString& path) { return QFile::exists(path); }

    std::unique_ptr<CClientConfig> m_config;
    RecordingShell m_shell;
};

} // namespace dltest
