#pragma once

#include <memory>
#include <mutex>

#include <QString>

class QObject;
class CHistoryCenter;

// The prompt window as other threads reach it: WM_SHOW_PROMPT is posted to the window while it
// lives, and dropped once it is gone. Shared by the window's owner and the message-centre
// thread; a post never races the window's destruction.
class CPromptReceiver final : public std::enable_shared_from_this<CPromptReceiver> {
public:
    // The window, or null for none yet. It is dropped by itself when the window is destroyed.
    static std::shared_ptr<CPromptReceiver> Create(QObject* window = nullptr);
    ~CPromptReceiver();
    CPromptReceiver(const CPromptReceiver&) = delete;
    CPromptReceiver& operator=(const CPromptReceiver&) = delete;

    // Called on the window's thread.
    void Attach(QObject* window);
    void Detach();

    // Posts WM_SHOW_PROMPT with the path when it fits the prompt's buffer (259 characters at
    // most) and the window lives; true when posted. Safe from any thread.
    bool PostShowPrompt(const QString& path) const;

private:
    CPromptReceiver() = default;

    mutable std::mutex m_mutex;
    QObject* m_window = nullptr;
    std::shared_ptr<void> m_connection; // disconnects the window's destroyed signal
};

// The tray menu's choice of history item index: when the item's file still loads, its path goes
// to the prompt (TRUE); otherwise the item leaves the history, its file kept (FALSE).
int ShowHistoryItem(CHistoryCenter& history, int index, const CPromptReceiver* receiver);
