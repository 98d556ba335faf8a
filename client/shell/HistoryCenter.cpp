#include "client/shell/HistoryCenter.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <malloc.h>
#include <unistd.h>

#include "client/core/FileHelper.h"
#include "client/core/XmlHelper.h"
#include "client/shell/MsgCenterDefs.h"
#include "port/AtomicFile.h"
#include "port/DataFolder.h"
#include "port/HResult.h"
#include "port/SafePath.h"

namespace {

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// The stored file of a guid, when the guid can name a file of the folder: nothing outside it.
std::optional<QString> MessageFilePath(const QString& folder, const QString& guid)
{
    if (guid == u"." || guid == u".." || !port::IsSafeFileName(guid))
        return std::nullopt;
    for (const QChar c : guid) {
        if (QStringView(MSGHISTORY_GUID_FORBIDDEN).contains(c))
            return std::nullopt;
    }
    return port::JoinSafe(folder, guid + QLatin1String(MSGHISTORY_FILE_EXT));
}

// Deletes a file as DeleteFile does (never a folder); one that is already gone counts as deleted.
bool DeleteMessageFile(const QString& path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

} // namespace

CHistoryCenter::CHistoryCenter(QString folder) : m_folder(std::move(folder)) {}

CHistoryCenter::~CHistoryCenter()
{
    const std::lock_guard lock(m_lock);
    m_items.clear();
}

QString CHistoryCenter::GetTempFile() const { return m_folder + QLatin1String(MSGHISTORY_TEMP_FILE); }

void CHistoryCenter::LoadAll()
{
    const std::lock_guard lock(m_lock);
    // File-name order: which files load must not depend on the file system's own order.
    const QStringList names = QDir(m_folder).entryList({QLatin1String(MSGHISTORY_FILE_FILTER)},
                                                      QDir::Files | QDir::Hidden, QDir::Name);
    const QString temp = GetTempFile();
    for (const QString& name : names) {
        if (static_cast<int>(m_items.size()) >= HISTORY_LIMIT)
            break;
        const QString path = m_folder + name;
        if (path == temp)
            continue;
        auto item = std::make_unique<HistoryItem>();
        if (item->Load(path) && !FindByGuid(item->guid))
            m_items.push_back(std::move(item));
    }
    // Exchange sort on the pubDate texts, compared code unit by code unit.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        for (std::size_t j = i + 1; j < m_items.size(); ++j) {
            if (m_items[j]->pubDate > m_items[i]->pubDate)
                std::swap(m_items[i], m_items[j]);
        }
    }
    malloc_trim(0);
}

int CHistoryCenter::AddFromUrl(const QString& address, QString& newPath, const std::atomic<bool>* stop)
{
    const QString temp = GetTempFile();
    if (IsFileReadable(temp))
        QFile::remove(temp);
    if (!IsHttpUrl(address))
        return 0;
    // Only what this pass fetched is stored, never a temporary file left from before.
    const port::XmlDocument doc = LoadXmlFile(address);
    if (!doc || Stopped(stop) || !SaveXmlFile(doc, temp))
        return 0;
    auto item = std::make_unique<HistoryItem>();
    if (!item->Load(temp) || Stopped(stop))
        return 0;

    const std::lock_guard lock(m_lock);
    if (FindByGuid(item->guid))
        return 0;
    const std::optional<QString> path = MessageFilePath(m_folder, item->guid);
    if (!path)
        return 0;
    item->file = *path;
    newPath = *path;
    if (static_cast<int>(m_items.size()) >= HISTORY_LIMIT && !RemoveAt(HISTORY_LIMIT - 1))
        return 0;
    m_items.insert(m_items.begin(), std::move(item));
    // Listed even when the move fails; the main window drops an item whose file does not load.
    if (port::MoveFileNoReplace(temp, *path) != ERROR_SUCCESS)
        return 0;
    return 1;
}

HistoryItem* CHistoryCenter::GetAt(int index)
{
    const std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

int CHistoryCenter::RemoveAt(int index)
{
    const std::lock_guard lock(m_lock);
    HistoryItem* item = GetAt(index);
    if (!item || !DeleteMessageFile(item->file))
        return 0;
    m_items.erase(m_items.begin() + index);
    return 1;
}

int CHistoryCenter::RemoveItem(int index)
{
    const std::lock_guard lock(m_lock);
    if (!GetAt(index))
        return 0;
    m_items.erase(m_items.begin() + index);
    return 1;
}

int CHistoryCenter::FindByGuid(const QString& guid)
{
    return IndexOfGuid(guid) >= 0 ? 1 : 0;
}

int CHistoryCenter::IndexOfGuid(const QString& guid)
{
    const std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->guid == guid)
            return static_cast<int>(i);
    }
    return -1;
}

int CHistoryCenter::GetCount()
{
    const std::lock_guard lock(m_lock);
    return static_cast<int>(m_items.size());
}

QString GetMsgHistoryFolder()
{
    const QString data = port::UserDataFolder();
    return data.isEmpty() ? QString() : data + QLatin1String(MSGHISTORY_FOLDER);
}
