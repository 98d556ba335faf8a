/*
 * Shares one URL's download among its listeners and is the sink of the downloader that does the
 * work. Create returns a control that holds one reference. Init picks the peer downloader when
 * P2PEnable is set and that downloader both creates and initialises; otherwise it picks the
 * built-in HTTP downloader with the configured proxy. Reports from downloader threads reach
 * Notify, OnProgress or Invoke. Each report becomes a heap record in the locked pending map, and
 * the record's address is posted to the message object. On the UI thread the message object calls
 * DispatchMsg, which hands a copy of the record to every listener once and then erases it. Start
 * and Stop are guarded by m_started, so many listeners can call them and the downloader still sees
 * each change only once.
 */
#include "client/download/FileDnControl.h"

#include <algorithm>
#include <unordered_set>

#include "client/core/ClientConfig.h"
#include "client/download/DownloadDefs.h"
#include "port/PostedMessage.h"

// The one reference that m_refCount starts with belongs to the caller, whose Release frees the
// control.
CFileDnControl* CFileDnControl::Create(St_FileDnControlOptions options)
{
    return new CFileDnControl(std::move(options));
}

// The message object keeps this pointer so that posted reports come back to this control; the
// control owns the message object.
CFileDnControl::CFileDnControl(St_FileDnControlOptions options)
    : m_msgWnd(std::make_unique<CFileDnMsgWnd>(this)), m_options(std::move(options))
{
}

CFileDnControl::~CFileDnControl()
{
    // Releasing the downloader first means no new reports are queued while the rest is torn down.
    Uninit();
    m_msgWnd.reset(); // Qt drops the reports still queued for it
    std::scoped_lock lock(m_pendingLock);
    // A record whose post was dropped is never dispatched, so this is the only place it is freed.
    m_pending.clear();
}

std::uint32_t CFileDnControl::AddRef()
{
    return ++m_refCount;
}

std::uint32_t CFileDnControl::Release()
{
    // The count comes from the decrement itself, so of two threads releasing at once only one sees
    // zero. After the delete only the local copy is used.
    const std::uint32_t count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

St_DnloadProxyConfig CFileDnControl::ProxyFromConfig(const CClientConfig* config)
{
    St_DnloadProxyConfig proxy;
    // Without a configuration the defaults of St_DnloadProxyConfig are used.
    if (!config)
        return proxy;
    proxy.UseProxy = config->UseProxy != 0;
    proxy.ProxyServerName = config->ProxyInfo.ProxyServerName;
    // A negative port becomes 0; for example -1 gives 0 and 8080 stays 8080.
    proxy.ProxyServerPort = static_cast<std::uint32_t>(std::max(config->ProxyInfo.ProxyServerPort, 0));
    proxy.ProxyUserName = config->ProxyInfo.ProxyUserName;
    // Held by the configuration as read from the Secret Service.
    proxy.ProxyUserPassword = config->ProxyInfo.ProxyUserPassword;
    proxy.Authenticate = config->ProxyInfo.Authenticate != 0;
    return proxy;
}

// On a failed Init the sink is unadvised and the peer is released, so nothing is left behind. On
// success the same pointer is stored as both m_pLoader and m_pPeer, and the file name that the
// peer's Init wrote back is returned through localFile.
HRESULT CFileDnControl::InitPeerLoader(const QString& url, QString& localFile)
{
    IPeerFileDnLoader* peer = nullptr;
    std::uint32_t cookie = 0;
    if (FAILED(CreatePeerFileDnLoader(this, &peer, &cookie)))
        return E_FAIL;
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = localFile;
    const HRESULT hr = peer->Init(url, &type, &file);
    if (FAILED(hr)) {
        peer->Unadvise(cookie);
        peer->Release();
        return hr;
    }
    m_pLoader = peer;
    m_pPeer = peer;
    m_eventCookie = cookie;
    localFile = file;
    return S_OK;
}

// m_url is set even when Init fails, which lets ReviveControl retry with GetUrl. A failure of the
// peer path is not reported; Init falls through to the HTTP downloader.
HRESULT CFileDnControl::Init(const QString& url, const QString& localFile)
{
    m_url = url;
    // A second Init on the same control releases the old downloader first; ReviveControl depends
    // on this.
    if (m_pLoader)
        Uninit();

    if (g_pClientConfig && g_pClientConfig->P2PEnable) {
        QString file = localFile;
        if (SUCCEEDED(InitPeerLoader(url, file))) {
            m_localFile = file;
            return S_OK;
        }
    }

    IFileDnLoader* loader = nullptr;
    // The time-outs come from the options, which tests replace.
    HRESULT hr = CreateHttpFileDnloader(this, ProxyFromConfig(g_pClientConfig), &loader, m_options.timeouts);
    if (FAILED(hr))
        return hr;
    // Taken before its Init, so from here on this control holds the downloader's one reference
    // whatever Init returns.
    m_pLoader = loader;
    std::uint32_t type = FILEDN_TYPE_DOWNLOAD;
    QString file = localFile;
    hr = loader->Init(url, &type, &file);
    if (FAILED(hr))
        return hr; // the failed downloader stays until Uninit
    m_localFile = file;
    return S_OK;
}

HRESULT CFileDnControl::Uninit()
{
    // Without a downloader this returns S_OK, so repeated calls and calls after a failed Create do
    // no harm.
    if (!m_pLoader)
        return S_OK;
    m_pLoader->Uninit();
    if (m_pPeer && m_eventCookie)
        m_pPeer->Unadvise(m_eventCookie);
    m_eventCookie = 0;
    IFileDnLoader* loader = m_pLoader;
    m_pLoader = nullptr;
    m_pPeer = nullptr;
    // Resetting the flag lets a later Init and Start reach the new downloader.
    m_started = 0;
    loader->Release();
    return S_OK;
}

HRESULT CFileDnControl::Start()
{
    // E_FAIL before Init and after Uninit. Once the download is running, further calls from other
    // listeners return S_OK without reaching the downloader.
    if (!m_pLoader)
        return E_FAIL;
    if (m_started)
        return S_OK;
    m_started = 1;
    m_pLoader->Start();
    return S_OK;
}

HRESULT CFileDnControl::Stop()
{
    if (!m_pLoader)
        return E_FAIL;
    // A stop of a download that is not running is S_OK and does not reach the downloader.
    if (m_started) {
        m_started = 0;
        m_pLoader->Stop();
    }
    return S_OK;
}

std::size_t CFileDnControl::AddCallback(IFileDnLoaderCallback* listener)
{
    // Null and already-present listeners are ignored; adding the same listener twice leaves a
    // count of 1.
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
    return m_listeners.size();
}

std::size_t CFileDnControl::RemoveCallback(IFileDnLoaderCallback* listener)
{
    // Returns 0 once the last listener is gone; the manager uses that to drop the control.
    std::erase(m_listeners, listener);
    return m_listeners.size();
}

HRESULT CFileDnControl::Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2)
{
    // May run on a downloader thread; each report gets its own record.
    auto record = std::make_unique<St_FileDnMsgBase>();
    record->type = FILEDN_MSG_NOTIFY;
    record->id = dwNotifyID;
    record->param1 = dwParam1;
    record->param2 = dwParam2;
    return QueueReport(std::move(record));
}

HRESULT CFileDnControl::OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress)
{
    auto record = std::make_unique<St_FileDnMsgBase>();
    record->type = FILEDN_MSG_PROGRESS;
    record->total = dwTotal;
    record->done = dwProgress;
    return QueueReport(std::move(record));
}

HRESULT CFileDnControl::QueueReport(std::unique_ptr<St_FileDnMsgBase> record)
{
    // The record's address becomes both the map key and the posted LPARAM, and its type travels as
    // the WPARAM.
    const St_FileDnMsgBase* key = record.get();
    const std::uint32_t type = record->type;
    {
        std::scoped_lock lock(m_pendingLock);
        // Inserted before the post, so the dispatcher always finds the record its message names.
        m_pending.emplace(key, std::move(record));
    }
    // The message object lives as long as the control, which outlives its downloader's threads.
    port::PostMessage(m_msgWnd.get(), WM_FILEDN_EVENT, type, reinterpret_cast<port::LPARAM>(key));
    return S_OK;
}

HRESULT CFileDnControl::Invoke(std::int32_t dispIdMember, const QVariantList* args)
{
    // Arguments arrive last first: for a notify, args[2] is the ID, args[1] is param1 and args[0]
    // is param2; for progress, args[1] is the total and args[0] is the count done.
    const auto isUInt = [](const QVariant& v) { return v.metaType().id() == QMetaType::UInt; };
    if (dispIdMember == DISPID_FILEDN_NOTIFY) {
        if (!args)
            return DISP_E_PARAMNOTFOUND;
        if (args->size() != FILEDN_NOTIFY_ARGS)
            return DISP_E_BADPARAMCOUNT;
        if (!std::all_of(args->begin(), args->end(), isUInt))
            return DISP_E_TYPEMISMATCH;
        return Notify(args->at(2).toUInt(), args->at(1).toUInt(), args->at(0).toUInt());
    }
    if (dispIdMember == DISPID_FILEDN_PROGRESS) {
        if (!args)
            return DISP_E_PARAMNOTFOUND;
        // Here a wrong count and a wrong type both give DISP_E_BADPARAMCOUNT, whereas a notify
        // tells them apart.
        if (args->size() != FILEDN_PROGRESS_ARGS || !std::all_of(args->begin(), args->end(), isUInt))
            return DISP_E_BADPARAMCOUNT;
        return OnProgress(args->at(1).toUInt(), args->at(0).toUInt());
    }
    // Other dispatch IDs are accepted and ignored when arguments are given.
    if (!args)
        return DISP_E_PARAMNOTFOUND;
    return S_OK;
}

void CFileDnControl::DispatchMsg(std::uint32_t type, const St_FileDnMsgBase* key)
{
    AddRef(); // a listener may release the control's last other reference
    // Copying under the lock lets listeners run without it, so downloader threads can keep
    // queueing meanwhile.
    St_FileDnMsgBase report;
    bool found = false;
    {
        std::scoped_lock lock(m_pendingLock);
        if (const auto it = m_pending.find(key); it != m_pending.end()) {
            report = *it->second;
            found = true;
        }
    }
    if (found) {
        // Every callback may change the listeners: after each one the walk starts again at the
        // first listener not yet served, so it never walks a changed list.
        std::unordered_set<IFileDnLoaderCallback*> served;
        // A listener added by a callback is served in the same walk; one removed before its turn
        // is skipped.
        for (;;) {
            const auto next = std::find_if(m_listeners.begin(), m_listeners.end(),
                                           [&](IFileDnLoaderCallback* l) { return !served.contains(l); });
            if (next == m_listeners.end())
                break;
            IFileDnLoaderCallback* listener = *next;
            served.insert(listener);
            if (type == FILEDN_MSG_NOTIFY)
                listener->Notify(report.id, report.param1, report.param2);
            else if (type == FILEDN_MSG_PROGRESS)
                listener->OnProgress(report.total, report.done);
        }
        // The record stays in the map until every listener has had it. A key that is not found
        // (already cleared) delivers nothing.
        std::scoped_lock lock(m_pendingLock);
        m_pending.erase(key);
    }
    // This may delete the control; nothing after it touches members.
    Release();
}

CFileDnMsgWnd::CFileDnMsgWnd(CFileDnControl* control) : m_control(control)
{
    // The object name carries FILEDN_MSG_WND_CLASS.
    setObjectName(QString::fromLatin1(FILEDN_MSG_WND_CLASS));
}

bool CFileDnMsgWnd::event(QEvent* event)
{
    if (event->type() == port::PostedMessage::EventType()) {
        const auto* message = static_cast<port::PostedMessage*>(event);
        if (m_control && message->Message() == WM_FILEDN_EVENT) {
            // May destroy the control and with it this object: nothing below touches either.
            m_control->DispatchMsg(static_cast<std::uint32_t>(message->WParam()),
                                   reinterpret_cast<const St_FileDnMsgBase*>(message->LParam()));
            return true;
        }
    }
    // Every other event goes to QObject.
    return QObject::event(event);
}
