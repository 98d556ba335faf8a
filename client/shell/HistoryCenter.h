#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "client/shell/HistoryItem.h"

// The message history: at most HISTORY_LIMIT stored messages, index 0 the newest, each kept as
// "<guid>.xml" in the history's folder.
//
// The message-centre thread adds items while the UI thread reads them. Every access goes
// through the lock, which is re-entrant; a caller that uses an item from GetAt holds the lock
// for as long as it uses it (or copies the fields it needs under it), since the thread may
// remove the last item of a full history at any time.
class CHistoryCenter {
public:
    // folder: the history's folder with a trailing '/' ("<user data>/MsgHistory/").
    explicit CHistoryCenter(QString folder);
    // Destroys every item under the lock; the files stay.
    virtual ~CHistoryCenter();
    CHistoryCenter(const CHistoryCenter&) = delete;
    CHistoryCenter& operator=(const CHistoryCenter&) = delete;

    // Fills the empty history from the folder's "*.xml" files in file-name order (at most
    // HISTORY_LIMIT; later files are neither loaded nor deleted), sorted by pubDate text,
    // greatest first.
    void LoadAll();
    // Fetches one document from an http or https address; 1 when it was stored as a new message,
    // with its file's path in newPath; otherwise 0. With stop set once the fetch returns,
    // nothing is stored.
    int AddFromUrl(const QString& address, QString& newPath, const std::atomic<bool>* stop = nullptr);

    // The item at index, or null when index is outside the list.
    HistoryItem* GetAt(int index);
    // 1 after deleting the item's file and removing the item; 0 (nothing changed) when the
    // index is outside the list or the file cannot be deleted.
    int RemoveAt(int index);
    // 1 after removing the item; its file stays. 0 when the index is outside the list.
    int RemoveItem(int index);
    // 1 when an item has exactly this guid (case counts).
    int FindByGuid(const QString& guid);
    // The index of the item with exactly this guid, or -1.
    int IndexOfGuid(const QString& guid);
    int GetCount();

    std::recursive_mutex& GetLock() { return m_lock; }
    const QString& GetFolder() const { return m_folder; }
    QString GetTempFile() const;

private:
    const QString m_folder;
    std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<HistoryItem>> m_items;
};

// "<per-user data folder>/MsgHistory/"; empty when the data folder cannot be made. The main
// window creates it at start.
QString GetMsgHistoryFolder();
