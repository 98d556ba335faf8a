/*
 * Answers proxy logins for request threads by asking on the UI thread. The hook holds only a weak
 * pointer to the CProxyPrompt kept in g_prompt. Ask queues an St_Request, gets the UI thread to
 * run ShowNext, then blocks on the request's condition variable until Answer fills it. ShowNext
 * answers queued requests one by one with the dialog's result or the ask function's result. Cancel
 * answers everything still queued with nothing and rejects an open dialog.
 * RemoveProxyCredentialsPrompt cancels, clears the hook and then drops the prompt.
 */
#include "client/shell/app/ProxyCredentialsDlg.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QThread>

namespace {

constexpr char16_t kCaption[] = u"代理服务器身份验证";
constexpr char16_t kProxyLabel[] = u"代理服务器:";
constexpr char16_t kRealmLabel[] = u"领域:";
constexpr char16_t kUserLabel[] = u"用户名:";
constexpr char16_t kPasswordLabel[] = u"密码:";

// One question from a request thread.
struct St_Request {
    QString proxy;
    QString realm;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<St_ProxyCredentials> result;

    void Answer(std::optional<St_ProxyCredentials> credentials)
    {
        const std::lock_guard lock(mutex);
        result = std::move(credentials);
        done = true;
        answered.notify_all();
    }
};

// Shows its dialogs on the UI thread; request threads wait in Ask.
class CProxyPrompt final : public std::enable_shared_from_this<CProxyPrompt> {
public:
    explicit CProxyPrompt(ProxyCredentialsAsk ask) : m_ask(std::move(ask)) {}

    std::optional<St_ProxyCredentials> Ask(const QString& proxy, const QString& realm)
    {
        // Shared so the request outlives its queue entry while the asking thread still waits on
        // it.
        auto request = std::make_shared<St_Request>();
        request->proxy = proxy;
        request->realm = realm;
        {
            const std::lock_guard lock(m_mutex);
            // After Cancel, each new question is refused at once without being queued.
            if (m_cancelled)
                return std::nullopt;
            m_pending.push_back(request);
        }
        // On the UI thread ShowNext runs right here. Other threads queue it to the application
        // object, and the captured shared_from_this keeps the prompt alive until it runs.
        if (QThread::currentThread() == qApp->thread()) {
            ShowNext();
        } else {
            QMetaObject::invokeMethod(qApp, [self = shared_from_this()] { self->ShowNext(); }, Qt::QueuedConnection);
        }
        std::unique_lock lock(request->mutex);
        // No time limit; only Answer, from ShowNext or Cancel, ends the wait.
        request->answered.wait(lock, [&] { return request->done; });
        return std::move(request->result);
    }

    void Cancel()
    {
        // Requests are moved out under the lock and answered after it is released, so a request's
        // mutex is never taken inside m_mutex.
        std::deque<std::shared_ptr<St_Request>> pending;
        {
            const std::lock_guard lock(m_mutex);
            m_cancelled = true;
            pending.swap(m_pending);
        }
        for (const auto& request : pending)
            request->Answer(std::nullopt);
        // Rejecting ends the running exec, and Run then returns nothing because m_cancelled is
        // set.
        if (m_dialog)
            m_dialog->reject();
    }

private:
    // One dialog at a time: a question that arrives while one is open waits its turn.
    void ShowNext()
    {
        // m_showing stops a nested call from opening a second dialog, for example a queued
        // ShowNext delivered inside exec's event loop. The running loop takes that request after
        // the current answer.
        if (m_showing)
            return;
        m_showing = true;
        for (;;) {
            std::shared_ptr<St_Request> request;
            {
                const std::lock_guard lock(m_mutex);
                // The loop ends when the queue is empty or Cancel has run; Cancel has already
                // answered whatever was queued.
                if (m_pending.empty() || m_cancelled)
                    break;
                request = m_pending.front();
                m_pending.pop_front();
            }
            // The answer is given outside m_mutex, and Run may take as long as the user does, so
            // other threads can keep queueing meanwhile.
            request->Answer(Run(request->proxy, request->realm));
        }
        m_showing = false;
    }

    std::optional<St_ProxyCredentials> Run(const QString& proxy, const QString& realm)
    {
        if (m_ask)
            return m_ask(proxy, realm);
        // m_dialog is a QPointer so Cancel can reach this stack dialog while exec runs.
        CProxyCredentialsDlg dialog(proxy, realm);
        m_dialog = &dialog;
        const int result = dialog.exec();
        m_dialog = nullptr;
        // Taken before the result is checked, so the password field is cleared on cancel as well.
        St_ProxyCredentials credentials = dialog.TakeCredentials();
        if (result != QDialog::Accepted || m_cancelled)
            return std::nullopt;
        return credentials;
    }

    ProxyCredentialsAsk m_ask;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<St_Request>> m_pending;
    bool m_cancelled = false;
    bool m_showing = false;
    QPointer<CProxyCredentialsDlg> m_dialog;
};

// The installed prompt; it stays allocated while a request thread may still call the hook.
std::shared_ptr<CProxyPrompt> g_prompt;

} // namespace

CProxyCredentialsDlg::CProxyCredentialsDlg(const QString& proxy, const QString& realm, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(kCaption));
    auto* form = new QFormLayout(this);
    form->addRow(QString::fromUtf16(kProxyLabel), new QLabel(proxy.toHtmlEscaped(), this));
    form->addRow(QString::fromUtf16(kRealmLabel), new QLabel(realm.toHtmlEscaped(), this));
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QString::fromUtf16(kUserLabel), m_user);
    form->addRow(QString::fromUtf16(kPasswordLabel), m_password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

CProxyCredentialsDlg::~CProxyCredentialsDlg() = default;

St_ProxyCredentials CProxyCredentialsDlg::TakeCredentials()
{
    // The password is copied out before the field is cleared, so a second call returns an empty
    // password.
    St_ProxyCredentials credentials{m_user->text(), m_password->text()};
    m_password->clear();
    return credentials;
}

void InstallProxyCredentialsPrompt(ProxyCredentialsAsk ask)
{
    // Replacing g_prompt drops the previous prompt, unless a thread still inside its Ask holds it.
    auto prompt = std::make_shared<CProxyPrompt>(std::move(ask));
    g_prompt = prompt;
    // The hook's weak pointer lets g_prompt.reset free the prompt. A thread already inside Ask
    // holds a strong pointer until its answer comes.
    SetProxyCredentialsHook([weak = std::weak_ptr<CProxyPrompt>(prompt)](const QString& proxy, const QString& realm)
                                -> std::optional<St_ProxyCredentials> {
        const std::shared_ptr<CProxyPrompt> held = weak.lock();
        return held ? held->Ask(proxy, realm) : std::nullopt;
    });
}

void CancelProxyCredentialPrompts()
{
    if (g_prompt)
        g_prompt->Cancel();
}

void RemoveProxyCredentialsPrompt()
{
    // Cancelling before the hook is cleared answers the threads that are already waiting.
    CancelProxyCredentialPrompts();
    SetProxyCredentialsHook({});
    g_prompt.reset();
}
