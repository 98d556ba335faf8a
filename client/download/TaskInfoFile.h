#pragma once

#include <functional>

#include <QString>

#include "port/HResult.h"
#include "port/XmlDom.h"

// The task file "TaskInfo.xml": root, one paperList, one item per paper with its fileList of
// task items. Owned by the download manager; UI thread only.
class CTaskInfoFile final {
public:
    // 0 when the file loaded; 1 when it was missing or did not parse (the document is then empty).
    int Open(const QString& path, const QString& cacheDir);
    // Makes the document the empty task file (the manager rebuilds it before every save).
    void Reset();
    // Adds one task item XML: E_FAIL without a document or when the text does not parse.
    HRESULT MergeItem(const QString& itemXml);
    // Replaces the file atomically; E_FAIL without a document, S_OK also when writing failed.
    HRESULT Save();
    port::XmlNode GetDocumentNode() const { return m_document; }

    const QString& GetPath() const { return m_path; }
    const QString& GetCacheDir() const { return m_cacheDir; }
    void SetCacheDir(const QString& cacheDir) { m_cacheDir = cacheDir; }

private:
    QString m_path;
    QString m_cacheDir;
    port::XmlDocument m_document;
};

// True when a local file name is taken by another task or control (waiting and paused ones included).
using LocalFileHeld = std::function<bool(const QString& path)>;

// True when nothing (no file, no folder) is at candidate or its partial file and held (when given) says no.
bool IsLocalFileFree(const QString& candidate, const LocalFileHeld& held = {});

// A free local file in the task file's cache folder for a download of source (a URL or a path;
// only its name part counts): the name, else name[1], name[2], ... before the extension.
// A name is free when neither it nor its partial file exists and held (when given) says no.
// A source without a usable name part gives "download". Empty when no path fits.
QString MakeUniqueLocalFileName(const QString& source, const CTaskInfoFile& taskFile, const LocalFileHeld& held = {});
