// A stand-in for the outside peer downloader: Init fails for a URL holding "peer-fail",
// otherwise it answers the file as complete; Start fires a whole download's progress and the
// end report through the connected sink's Invoke, the way the component fires its events.

#include <atomic>
#include <cstdint>

#include <QObject>
#include <QVariantList>
#include <QtPlugin>

#include "client/download/PeerFileDnLoader.h"

namespace {

// Rises in each loader's constructor and falls only in its private destructor, so it returns to
// its earlier value only after every created loader's Release has brought its count to zero.
std::atomic<int> g_live{0};
// Returned by GetLength and sent as both values of the progress event in Start.
constexpr std::uint32_t kPeerFileLength = 4096;
constexpr std::int32_t kDispNotify = 1;
constexpr std::int32_t kDispProgress = 2;

// Reference counted with a count that starts at 1 for whoever created it; the destructor is
// private, so Release reaching zero is the only way a loader is deleted.
class PeerTestLoader final : public IPeerFileDnLoader {
public:
    PeerTestLoader() { ++g_live; }

    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override
    {
        const std::uint32_t count = --m_refs;
        if (count == 0)
            delete this;
        return count;
    }
    // On failure neither out pointer is written; on success ".peer" is appended to whatever the
    // caller put in localFile, so "a.zqn" comes back as "a.zqn.peer". Both pointers are
    // dereferenced unchecked.
    HRESULT Init(const QString& url, std::uint32_t* type, QString* localFile) override
    {
        if (url.contains(QStringLiteral("peer-fail")))
            return E_FAIL;
        *type = FILEDN_TYPE_COMPLETE;
        *localFile += QStringLiteral(".peer");
        return S_OK;
    }
    HRESULT Uninit() override { return S_OK; }
    // Needs a sink from Advise first, else E_FAIL; both events reach the sink synchronously on the
    // caller's thread, progress before the finished notice.
    HRESULT Start() override
    {
        if (!m_sink)
            return E_FAIL;
        // IDispatch order: the last argument first.
        const QVariantList progress{QVariant::fromValue(kPeerFileLength), QVariant::fromValue(kPeerFileLength)};
        m_sink->Invoke(kDispProgress, &progress);
        const QVariantList finished{QVariant::fromValue(0u), QVariant::fromValue(0u), QVariant::fromValue(FILEDN_NOTIFY_FINISHED)};
        m_sink->Invoke(kDispNotify, &finished);
        return S_OK;
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT AddToPriorityQueue(std::int32_t, std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ClearPriorityQueue(std::int32_t) override { return S_OK; }
    HRESULT CheckAvailable(std::uint32_t, std::uint32_t, std::uint32_t*) override { return S_OK; }
    HRESULT GetLength(std::uint32_t* length) override
    {
        *length = kPeerFileLength;
        return S_OK;
    }
    HRESULT Read(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*) override { return S_OK; }
    HRESULT QueryStatus(std::uint32_t, std::uint32_t, std::uint8_t*) override { return E_NOTIMPL; }
    // Holds one sink at a time: a second Advise fails until Unadvise clears it, and the cookie
    // handed out is 1. The raw pointer is kept without AddRef, so the sink must outlive the link.
    HRESULT Advise(IFileDnLoaderEventSink* sink, std::uint32_t* cookie) override
    {
        if (m_sink)
            return E_FAIL;
        m_sink = sink;
        *cookie = 1;
        return S_OK;
    }
    HRESULT Unadvise(std::uint32_t cookie) override
    {
        if (cookie != 1 || !m_sink)
            return E_FAIL;
        m_sink = nullptr;
        return S_OK;
    }

private:
    ~PeerTestLoader() override { --g_live; }

    std::atomic<std::uint32_t> m_refs{1};
    IFileDnLoaderEventSink* m_sink = nullptr;
};

} // namespace

class PeerDnLoaderTestPlugin final : public QObject, public IPeerFileDnLoaderFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "{12B3106A-D848-468A-9DED-1C93B3B44869}")
    Q_INTERFACES(IPeerFileDnLoaderFactory)

public:
    // The new loader's single reference belongs to the caller, who must Release it.
    IPeerFileDnLoader* CreateInstance() override { return new PeerTestLoader(); }
    // Downloaders created and not yet released.
    Q_INVOKABLE int LiveInstances() const { return g_live.load(); }
};

#include "PeerDnLoaderTestPlugin.moc"
