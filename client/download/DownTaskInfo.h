#pragma once

#include <cstdint>

#include <QString>

#include "client/httpdn/FileDnLoader.h"
#include "port/HResult.h"
#include "port/XmlDom.h"

class CFileDnControl;
class CFileDnMan;

// The stored fields of a download task, in the order of the task item XML.
struct St_DownTaskInfoBase {
    St_DownTaskInfoBase() = default;
    St_DownTaskInfoBase(QString publisherName, QString publisherID, QString paperName, QString paperID, QString date,
                        QString url, QString previewImg);

    // The task item XML: one paper item with one file item; texts as character data.
    QString ToXml() const;
    // Fills the record from a paper item and one of its file items; E_FAIL (unchanged) when
    // either is null. Sets TASK_FLAG_WANTED.
    HRESULT FromXml(const port::XmlNode& paperItem, const port::XmlNode& fileItem);

    QString strPublisherName;
    QString strPublisherID;
    QString strPaperName;
    QString strPaperID;
    QString strDate;
    QString strURL; // the key of the task, compared exactly
    QString strPreviewImg;
    QString strLocalFile;
    QString strCheckNO;
    std::uint32_t dwTotalSize = 0;
    std::uint32_t dwCurrentSize = 0;
    std::int32_t nState = 0;
    std::uint32_t dwFlags = 0; // TASK_FLAG_WANTED; not written
};

// The short task item XML of the seven descriptive texts ("publiserName", "publisherID",
// "paperName", "paperID"; "date", "URL", "previewImg").
QString MakeShortTaskItemXml(const QString& publisherName, const QString& publisherID, const QString& paperName,
                             const QString& paperID, const QString& date, const QString& url, const QString& previewImg);

// A task as the download manager keeps it; the manager gives it its two callbacks.
struct St_DownTaskInfo : public IFileDnLoaderCallback, public St_DownTaskInfoBase {
    St_DownTaskInfo(QString publisherName, QString publisherID, QString paperName, QString paperID, QString date,
                    QString url, QString previewImg);
    virtual ~St_DownTaskInfo() = default;
    St_DownTaskInfo(const St_DownTaskInfo&) = delete;
    St_DownTaskInfo& operator=(const St_DownTaskInfo&) = delete;

    // The callbacks of the URL's control (defined with the download manager).
    std::int32_t Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2) override;
    std::int32_t OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress) override;

    CFileDnMan* pManager = nullptr;     // not owned
    CFileDnControl* pControl = nullptr; // not owned; set while the task listens on its URL's control
    std::uint32_t dwReaders = 0;
};
