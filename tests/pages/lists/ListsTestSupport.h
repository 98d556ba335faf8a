#pragma once

// Shared by the list page tests: a configuration in a sandbox (paper and cache folders, the
// templates of the source tree, the page margins), message boxes and context menus answered
// through their hooks, and a fake desktop opener on PATH.

#include <functional>
#include <map>
#include <memory>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QStringList>

#include "client/core/ClientConfig.h"
#include "client/pages/MessageBox.h"
#include "client/pages/lists/PopupMenu.h"
#include "tests/core/ConfigSandbox.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/pages/PagesTestSupport.h"
#include "tests/support/TestEnv.h"

namespace liststest {

// What a desktop opener ("xdg-open") was asked to open, one line a call.
inline QString OpenLogPath()
{
    return pagestest::TempDir().path() + QStringLiteral("/opened.log");
}

inline QStringList Opened()
{
    QFile file(OpenLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A fake "xdg-open" first on PATH: it only writes down its argument. Before the first use of
// the desktop services (they remember the opener they found).
inline void InstallFakeOpener()
{
    const QString bin = pagestest::TempDir().path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile script(bin + QStringLiteral("/xdg-open"));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(OpenLogPath()).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
}

// A menu's items by command id: whether each is enabled.
inline std::map<int, bool> EnabledItems(const QMenu& menu)
{
    std::map<int, bool> items;
    for (QAction* action : menu.actions()) {
        if (action->menu()) {
            for (const auto& [id, on] : EnabledItems(*action->menu()))
                items[id] = on;
        } else if (!action->isSeparator()) {
            items[action->data().toInt()] = action->isEnabled();
        }
    }
    return items;
}

class ListSandbox : public ConfigSandbox {
protected:
    void SetUp() override
    {
        ConfigSandbox::SetUp();
        CClientConfig::Options options;
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.secretStore = std::make_unique<FakeSecretStore>(std::make_shared<FakeSecrets>());
        m_config = std::make_unique<CClientConfig>(std::move(options));
        m_config->MyPaperPath = Papers();
        m_config->MyCachePath = Cache();
        m_config->OnePaperBrowTmpl = testsupport::SourceDir() + QStringLiteral("/client/res/PaperBrower.xsl");
        m_config->FulPaperBrowTmpl = testsupport::SourceDir() + QStringLiteral("/client/res/FullPaperBrower.xsl");
        m_config->BorderHorizon = 5;
        m_config->BorderVertical = 5;
        m_config->SubNavigateHeight = 27;
        ASSERT_TRUE(QDir().mkpath(Papers()));
        ASSERT_TRUE(QDir().mkpath(Cache()));
        g_pClientConfig = m_config.get();
        SetMessageBoxHook([this](const QString& text, const QString&, unsigned) {
            boxes << text;
            return boxAnswer;
        });
        SetPopupMenuHook([this](QMenu& menu) -> QAction* {
            menus.push_back(EnabledItems(menu));
            return menuChoice ? FindMenuCommand(menu, menuChoice) : nullptr;
        });
    }

    void TearDown() override
    {
        SetPopupMenuHook({});
        SetMessageBoxHook({});
        g_pClientConfig = nullptr;
        m_config.reset();
        ConfigSandbox::TearDown();
    }

    QString Papers() const { return m_dir.filePath(QStringLiteral("papers")); }
    QString Cache() const { return m_dir.filePath(QStringLiteral("cache")); }

    std::unique_ptr<CClientConfig> m_config;
    QStringList boxes;
    int boxAnswer = IDOK;
    std::vector<std::map<int, bool>> menus;
    int menuChoice = 0; // the command the next menus answer with; 0: none
};

} // namespace liststest
