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
