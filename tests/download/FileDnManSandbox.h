#pragma once

// The download manager of a test: the sandbox's configuration with the task file in its cache
// folder, a loaded library, a recording download list page, and files served over HTTP.

#include <memory>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include "client/core/ClientConfig.h"
#include "client/download/DownloadDefs.h"
#include "client/download/DownloadShell.h"
#include "client/download/FlDnMan.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/httpdn/DnloadState.h"
#include "tests/download/DownloadSandbox.h"
#include "tests/httpdn/DnloadTestSupport.h"

namespace dltest {

// The page's rows as calls: "add <url>", "status <url> <state>", "delete <url>", ...
class RecordingTaskPage final : public IFileDnloadPage {
public:
    void AddTaskRow(const St_DownTaskInfo* task) override { calls << QStringLiteral("add ") + task->strURL; }
    void UpdateRow(const St_DownTaskInfo* task) override { calls << QStringLiteral("row ") + task->strURL; }
    void UpdateRowAt(int index, const St_DownTaskInfo* task) override
    {
        calls << QStringLiteral("row %1 ").arg(index) + task->strURL;
    }
    void UpdateStatus(const St_DownTaskInfo* task) override
    {
        calls << QStringLiteral("status %1 %2").arg(task->strURL).arg(task->nState);
    }
    void UpdateProgress(const St_DownTaskInfo*) override { ++progress; }
    void DeleteTaskRow(const St_DownTaskInfo* task) override { calls << QStringLiteral("delete ") + task->strURL; }

    QStringList calls;
    int progress = 0;
};

class FileDnManSandbox : public DownloadSandbox {
protected:
    void SetUp() override
    {
        DownloadSandbox::SetUp();
        m_config->CopyFileExtName = QStringLiteral("pdf;jpg");
        ASSERT_EQ(SetSharedPath(QString::fromLatin1(SHARED_CACHE_PATH), Cache()), 0);
        m_library = std::make_unique<CLocalPaperLibrary>();
        m_library->Load();
        StartManager();
    }
    void TearDown() override
    {
        StopManager();
        m_library.reset();
        DownloadSandbox::TearDown();
    }

    // Controls whose downloaders give up quickly on a silent server and start all workers at once.
    static St_FileDnControlOptions Fast()
    {
        using namespace std::chrono_literals;
        St_FileDnControlOptions options;
        options.timeouts.workerDelay = {0ms, 0ms, 0ms};
        options.timeouts.retryBackoff = 5ms;
        return options;
    }
    void StartManager(St_FileDnControlOptions options = Fast())
    {
        m_manager = std::make_unique<CFileDnMan>(m_library.get(), std::move(options));
        m_library->SetTaskAdder(m_manager.get());
        m_manager->Init();
        m_manager->SetDownloadDlg(&m_page);
    }
    void StopManager()
    {
        if (!m_manager)
            return;
        m_manager->Shutdown();
        m_library->SetTaskAdder(nullptr);
        m_manager.reset();
    }

    // Serves files of these sizes (bytes of 'z') from a folder of its own; the folder.
    QString ServeFiles(const std::vector<std::pair<QString, qsizetype>>& files)
    {
        for (const auto& [name, size] : files) {
            QFile file(m_served.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, 'z'));
        }
        return m_served.path();
    }
    // Serves a file of random bytes beside those of ServeFiles; its bytes.
    QByteArray ServeRandomFile(const QString& name, std::uint32_t size)
    {
        const QByteArray bytes = dntest::RandomBytes(size, static_cast<std::uint32_t>(qHash(name)));
        WriteFile(m_served.filePath(name), bytes);
        return bytes;
    }
    // The bytes of the library's file of url; empty when the library does not hold it.
    QByteArray FiledBytes(const QString& url) const
    {
        QString paperID, date, name, filed;
        return m_library->FindIssueByURL(url, paperID, date, name, filed) ? ReadFile(filed) : QByteArray();
    }
    int AddTask(const QString& url, const QString& paperID = QStringLiteral("P1"),
                const QString& date = QStringLiteral("2026-12-01"))
    {
        return m_manager->AddTask(QStringLiteral("Publisher"), QStringLiteral("PUB1"), QStringLiteral("Paper ") + paperID,
                                  paperID, date, url, QStringLiteral("http://example/preview.jpg"));
    }
    int State(const QString& url) const
    {
        const St_DownTaskInfo* task = m_manager->FindTask(url);
        return task ? task->nState : TASK_STATE_NONE;
    }
    // Files issue B, then issue A, of one paper and date, each from a cache file named after its
    // URL, so A comes first in the paper's list; then B's library file is deleted. A's library file.
    QString FileTwoIssuesAndDeleteTheSecond(const QString& a, const QString& b, const QString& paperID, const QString& date)
    {
        for (const QString& url : {b, a}) {
            St_DownTaskInfoBase issue(QStringLiteral("Publisher"), QStringLiteral("PUB1"), QStringLiteral("Paper ") + paperID,
                                      paperID, date, url, {});
            issue.strLocalFile = Cached(QUrl(url).fileName());
            WriteFile(issue.strLocalFile, "issue");
            EXPECT_TRUE(m_library->AddDownloadedIssue(issue.ToXml()));
        }
        QString foundID, foundDate, name, aFile, bFile;
        EXPECT_TRUE(m_library->FindIssueByURL(a, foundID, foundDate, name, aFile));
        EXPECT_TRUE(m_library->FindIssueByURL(b, foundID, foundDate, name, bFile));
        EXPECT_TRUE(QFile::remove(bFile));
        return aFile;
    }
    static QString Partial(const QString& file) { return file + QLatin1String(DNLOAD_PARTIAL_EXT); }
    static QString StateFile(const QString& file) { return file + QLatin1String(DNLOAD_STATE_EXT); }
    QString TaskFileText() const
    {
        return QString::fromUtf8(ReadFile(Cached(QString::fromLatin1(TASKINFO_FILE_NAME))));
    }

    QTemporaryDir m_served;
    std::unique_ptr<CLocalPaperLibrary> m_library;
    std::unique_ptr<CFileDnMan> m_manager;
    RecordingTaskPage m_page;
};

} // namespace dltest
