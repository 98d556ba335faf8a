/*
 * Lets other threads post WM_SHOW_PROMPT to the prompt window only while that window exists.
 * Attach ties the window's destroyed signal to Detach through a weak pointer and stores the
 * disconnect in m_connection. Detach, or a later Attach, breaks that link. PostShowPrompt holds
 * the same mutex while it posts, so Detach cannot clear the window in the middle of a post.
 * ShowHistoryItem checks a history entry under the history's lock and either posts its file or
 * drops the entry.
 */
#include "client/shell/PromptReceiver.h"

#include <QObject>

#include "client/core/XmlHelper.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/MsgCenterDefs.h"
#include "port/PostedMessage.h"

// Construction goes through Create because Attach calls weak_from_this, which is empty until a
// shared_ptr owns the object.
std::shared_ptr<CPromptReceiver> CPromptReceiver::Create(QObject* window)
{
    std::shared_ptr<CPromptReceiver> receiver(new CPromptReceiver);
    receiver->Attach(window);
    return receiver;
}

CPromptReceiver::~CPromptReceiver() { Detach(); }

void CPromptReceiver::Attach(QObject* window)
{
    // Detaching first releases any earlier window's connection, so at most one destroyed
    // connection is live.
    Detach();
    if (!window)
        return;
    const std::weak_ptr<CPromptReceiver> weak = weak_from_this();
    // Direct: the window is still a QObject while it announces its end, and no post reaches it after.
    auto connection = std::make_shared<QMetaObject::Connection>(QObject::connect(
        window, &QObject::destroyed, [weak] {
            if (const auto self = weak.lock())
                self->Detach();
        }));
    const std::lock_guard lock(m_mutex);
    m_window = window;
    // The holder owns no object; its deleter runs the disconnect once the last copy dies.
    m_connection = std::shared_ptr<void>(nullptr, [connection](void*) { QObject::disconnect(*connection); });
}

void CPromptReceiver::Detach()
{
    // The moved-out holder dies when the function returns, after the lock is released, so the
    // disconnect runs outside the mutex.
    std::shared_ptr<void> connection;
    {
        const std::lock_guard lock(m_mutex);
        m_window = nullptr;
        connection = std::move(m_connection);
    }
}

bool CPromptReceiver::PostShowPrompt(const QString& path) const
{
    // A path of PROMPT_PATH_CHARS characters or more is refused, not shortened.
    if (path.isEmpty() || path.size() >= PROMPT_PATH_CHARS)
        return false;
    const std::lock_guard lock(m_mutex);
    if (!m_window)
        return false;
    port::PostMessageWith(m_window, WM_SHOW_PROMPT, 0, path);
    return true;
}

int ShowHistoryItem(CHistoryCenter& history, int index, const CPromptReceiver* receiver)
{
    const std::lock_guard lock(history.GetLock());
    const HistoryItem* item = history.GetAt(index);
    if (!item)
        return 0;
    // An entry whose file no longer loads is dropped from the history; the file itself is left
    // alone.
    if (!LoadXmlFile(item->file)) {
        history.RemoveItem(index);
        return 0;
    }
    if (receiver)
        receiver->PostShowPrompt(item->file);
    return 1;
}
