#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QString>

#include "client/download/PeerFileDnLoader.h"
#include "client/httpdn/FileDnLoader.h"
#include "client/httpdn/aHttpDnld.h"
#include "port/HResult.h"

class CClientConfig;
class CFileDnMsgWnd;

// What tests replace: the time-outs of the built-in downloader.
struct St_FileDnControlOptions {
    St_DnloadTimeouts timeouts;
};

// One URL's download, shared by every listener of that URL (the download task and the
// players' streaming loaders). Owns the real downloader (the peer downloader plugin when
// P2PEnable is set and it can be created and initialised, else the built-in one) and is its
// sink: reports arrive on downloader threads, wait in the pending map and reach every listener
// on the UI thread through the hidden message object.
//
// Reference counted; the creator holds the first reference. Everything except the sink
// operations runs on the UI thread.
class CFileDnControl final : public _IFileDnLoaderNotify, public IFileDnLoaderEventSink {
public:
    static CFileDnControl* Create(St_FileDnControlOptions options = {});
    CFileDnControl(const CFileDnControl&) = delete;
    CFileDnControl& operator=(const CFileDnControl&) = delete;

    std::uint32_t AddRef();
    std::uint32_t Release();

    HRESULT Init(const QString& url, const QString& localFile);
    HRESULT Uninit();
    // One listener's Start starts the download for all, one listener's Stop pauses it for all.
    HRESULT Start();
    HRESULT Stop();
    // The number of listeners after the change.
    std::size_t AddCallback(IFileDnLoaderCallback* listener);
    std::size_t RemoveCallback(IFileDnLoaderCallback* listener);

    const QString& GetUrl() const { return m_url; }
    QString GetLocalFile() const { return m_localFile; }
    // Not add-referenced; null before Init, after Uninit and when no downloader could be created.
    IFileDnLoader* GetLoader() const { return m_pLoader; }
    bool IsPeerLoader() const { return m_pPeer != nullptr; }

    // The downloader's sink, on any thread: the report is queued and posted. E_FAIL when the
    // report could not be posted.
    HRESULT Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2) override;
    HRESULT OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress) override;
    HRESULT Invoke(std::int32_t dispIdMember, const QVariantList* args) override;

private:
    friend class CFileDnMsgWnd;

    explicit CFileDnControl(St_FileDnControlOptions options);
    ~CFileDnControl();

    HRESULT QueueReport(std::unique_ptr<St_FileDnMsgBase> record);
    void DispatchMsg(std::uint32_t type, const St_FileDnMsgBase* record);
    HRESULT InitPeerLoader(const QString& url, QString& localFile);
    static St_DnloadProxyConfig ProxyFromConfig(const CClientConfig* config);

    std::atomic<std::uint32_t> m_refCount{1};
    std::int32_t m_started = 0;
    std::unique_ptr<CFileDnMsgWnd> m_msgWnd;
    std::uint32_t m_eventCookie = 0;
    QString m_url;
    QString m_localFile;
    IFileDnLoader* m_pLoader = nullptr;   // one reference
    IPeerFileDnLoader* m_pPeer = nullptr; // m_pLoader when it is the peer downloader
    std::vector<IFileDnLoaderCallback*> m_listeners; // not owned; each once, in the order added
    std::recursive_mutex m_pendingLock;
    std::unordered_map<const St_FileDnMsgBase*, std::unique_ptr<St_FileDnMsgBase>> m_pending;
    St_FileDnControlOptions m_options;
};

// The hidden message object of a control (class "FileDownloadMsgWnd"): receives WM_FILEDN_EVENT
// on the UI thread and hands it to its control.
class CFileDnMsgWnd final : public QObject {
    Q_OBJECT

public:
    explicit CFileDnMsgWnd(CFileDnControl* control);

protected:
    bool event(QEvent* event) override;

private:
    CFileDnControl* m_control;
};
