/*
 * Holds the download task file as an XML document and picks local file names for new downloads.
 * MergeItem folds a task item into the paper list, either as a new paper or as one more file under
 * a matching paper. MakeUniqueLocalFileName tries the source's own name and then numbered names,
 * and IsLocalFileFree rejects any that are on disk or held by another task.
 */
#include "client/download/TaskInfoFile.h"

#include <array>
#include <climits>

#include <QFileInfo>

#include "client/core/FileHelper.h"
#include "client/core/XmlHelper.h"
#include "client/download/DownloadDefs.h"
#include "client/httpdn/DnloadState.h"
#include "port/Format.h"
#include "port/SafePath.h"

namespace {

// This placeholder is one space. A listed paper whose ID is absent reads as empty text, so an item
// without an ID never merges into it.
constexpr char16_t kPaperIdMissing[] = u" ";

// The name part of a URL or path; "download" when it is empty, "." or ".." or no safe file name.
QString SourceFileName(const QString& source)
{
    // Both a failed name split and an unsafe name fall back to the default name. For example, a
    // URL ending in "/" or a source naming ".." gets the default.
    QString name;
    if (!GetFileNamePart(source, name) || !port::IsSafeFileName(name))
        name = QString::fromUtf16(DNLOAD_DEFAULT_NAME);
    return name;
}

} // namespace

bool IsLocalFileFree(const QString& candidate, const LocalFileHeld& held)
{
    if (candidate.isEmpty())
        return false;
    // Anything at the path, a folder too, takes it.
    if (QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QString::fromLatin1(DNLOAD_PARTIAL_EXT)))
        return false;
    // held is asked only about names already free on disk. Without held, the disk check decides
    // alone.
    return !held || !held(candidate);
}

int CTaskInfoFile::Open(const QString& path, const QString& cacheDir)
{
    m_path = path;
    m_cacheDir = cacheDir;
    m_document = LoadXmlFile(path);
    if (m_document)
        return 0;
    // The path and cache folder are kept even on failure, so a later Save writes the fresh
    // document to the same path.
    Reset();
    return 1;
}

void CTaskInfoFile::Reset()
{
    m_document = LoadXmlString(TASKINFO_EMPTY_TEXT);
}

HRESULT CTaskInfoFile::MergeItem(const QString& itemXml)
{
    if (!m_document)
        return E_FAIL;
    const port::XmlDocument parsed = LoadXmlString(itemXml);
    if (!parsed)
        return E_FAIL;
    const port::XmlNode paperList = SelectSingleNode(XPATH_PAPER_LIST, m_document);
    // A document without paperList, or item text without an item, merges nothing and still gives
    // S_OK.
    if (!paperList)
        return S_OK;
    const port::XmlNode paperItem = SelectSingleNode(u"//item", parsed);
    if (!paperItem)
        return S_OK;
    QString paperID;
    if (!GetXPathText(paperItem, XML_PAPER_ID, paperID))
        paperID = QString::fromUtf16(kPaperIdMissing);

    // The first element whose paper ID text equals the item's is taken. Text and comment nodes in
    // the list are skipped.
    port::XmlNode match;
    for (port::XmlNode child = paperList.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() == port::XmlNodeType::Element && GetXPathTextDef(child, XML_PAPER_ID, {}) == paperID) {
            match = child;
            break;
        }
    }
    try {
        if (!match) {
            AppendXmlFragment(paperList, GetNodeXmlString(paperItem));
            return S_OK;
        }
        // A known paper receives only the first file item of the new item. If the listed paper has
        // no fileList, nothing is added.
        const port::XmlNode fileItem = SelectSingleNode(u"fileList/item", paperItem);
        const port::XmlNode fileList = SelectSingleNode(XML_FILE_LIST, match);
        if (fileItem && fileList)
            AppendXmlFragment(fileList, GetNodeXmlString(fileItem));
    } catch (const port::XmlError&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CTaskInfoFile::Save()
{
    if (!m_document)
        return E_FAIL;
    SaveXmlFile(m_document, m_path); // a failure is traced there and otherwise dropped
    return S_OK;
}

QString MakeUniqueLocalFileName(const QString& source, const CTaskInfoFile& taskFile, const LocalFileHeld& held)
{
    const QString name = SourceFileName(source);
    QString candidate;
    if (MakeFullPath(taskFile.GetCacheDir(), name, candidate, LOCAL_FILE_FIRST_CHARS) && IsLocalFileFree(candidate, held))
        return candidate;

    QString title;
    QString extension;
    if (!GetFileTitlePart(name, title))
        title = name;
    GetFileExtPart(name, extension);
    // Counting starts at 1, as the header describes: with report.pdf taken, report[1].pdf is
    // tried, then report[2].pdf.
    for (int n = 1; n < INT_MAX; ++n) {
        const QString numbered = port::FormatV(LOCAL_FILE_NUMBERED_FORMAT, std::array<port::FormatArg, 3>{title, n, extension});
        // A numbered path that cannot be built ends the search at once with an empty result.
        if (!MakeFullPath(taskFile.GetCacheDir(), numbered, candidate, LOCAL_FILE_NUMBERED_CHARS))
            return {};
        if (IsLocalFileFree(candidate, held))
            return candidate;
    }
    return {};
}
