#pragma once

#include "client/download/FlDnMan.h"
#include "client/platform/PlatformShell.h"

// The download manager as the platform sees it; client/download knows nothing of the platform.

// Task fields for the players (SetTaskInfo).
class CDnManTaskInfoSink final : public ITaskInfoSink {
public:
    explicit CDnManTaskInfoSink(CFileDnMan& dnMan) : m_dnMan(dnMan) {}
    int SetTaskInfo(const QString& url, const QString& itemXml) override { return m_dnMan.SetTaskInfo(url, itemXml); }

private:
    CFileDnMan& m_dnMan;
};

// The platform manager's AddTask until the pages' script object takes it over.
class CDnManTaskAdder final : public ILumapostActivex {
public:
    explicit CDnManTaskAdder(CFileDnMan& dnMan) : m_dnMan(dnMan) {}
    int AddTask(const QString& publisherName, const QString& publisherId, const QString& paperName,
                const QString& paperId, const QString& date, const QString& url, const QString& previewUrl) override
    {
        return m_dnMan.AddTask(publisherName, publisherId, paperName, paperId, date, url, previewUrl);
    }

private:
    CFileDnMan& m_dnMan;
};
