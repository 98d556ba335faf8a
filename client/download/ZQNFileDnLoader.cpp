/*
 * A bus object through which an outside reader streams a download, the whole file or a file still
 * being written. Init either points the caller at the finished library file, or takes a shared
 * file control from the manager and opens the file for reading. The range methods then go through
 * that control's loader until Uninit hands the control back. A weak liveness token tells the
 * object when the manager is gone, and control callbacks are passed on as bus signals.
 */
#include "client/download/ZQNFileDnLoader.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QByteArray>
#include <QFile>

#include "client/core/FileHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/FlDnMan.h"
#include "port/BusServer.h"

namespace {

const QString kInterface = QString::fromLatin1(FILEDN_LOADER_INTERFACE);
const QString kEvents = QString::fromLatin1(FILEDN_LOADER_EVENTS);

} // namespace

// m_managerAlive watches the manager's lifetime. The constructor dereferences manager, so manager
// must not be null.
CFileDnLoader::CFileDnLoader(CFileDnMan* manager) : m_pManager(manager), m_managerAlive(manager->Alive())
{
    AddMethods();
}

CFileDnMan* CFileDnLoader::Manager() const
{
    // m_pManager is a plain pointer that may dangle once the manager is destroyed, so only the
    // token decides whether it is used.
    return m_managerAlive.expired() ? nullptr : m_pManager;
}

HRESULT CFileDnLoader::Init(const QString& bszURL, std::uint32_t* lpParam, QString* bszLocalFile)
{
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_INIT, UrlForTrace(bszURL), *lpParam);
    // m_initialised is never cleared, not even by Uninit, so a second Init on the same object is
    // always refused.
    if (m_initialised)
        return E_UNEXPECTED; // one URL per object
    CFileDnMan* manager = Manager();
    if (!manager)
        return E_UNEXPECTED;
    m_url = bszURL;

    QString paperID, date, paperName, libraryFile;
    CLocalPaperLibrary* library = manager->Library();
    // A library hit whose file is on disk takes no control. Start, Stop, Uninit and the range
    // methods then answer E_FAIL.
    if (library && library->FindIssueByURL(m_url, paperID, date, paperName, libraryFile)) {
        if (IsExistingFile(libraryFile)) {
            *lpParam = FILEDN_TYPE_COMPLETE;
            *bszLocalFile = libraryFile;
            m_initialised = true;
            TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_INIT_OK, UrlForTrace(m_url), *lpParam,
                           *bszLocalFile);
            return S_OK;
        }
        // The issue is listed but its file is gone. The library drops it and queues it again, and
        // the reader goes down the partial path below.
        library->ReDownloadIssueByURL(m_url);
    }

    const St_DownTaskInfo* task = manager->FindTask(m_url);
    // An existing task keeps its local file, so the reader and the download share one file.
    // Otherwise the manager makes a fresh name.
    const QString localFile = task ? task->strLocalFile : manager->MakeLocalFileName(m_url);
    const HRESULT hr = manager->QueryFileDnControl(m_url, localFile, this, &m_pControl);
    if (FAILED(hr))
        return hr;
    m_pControl->AddRef();
    manager->OpenForReading(m_url, localFile);
    *lpParam = FILEDN_TYPE_PARTIAL;
    *bszLocalFile = m_pControl->GetLocalFile();
    m_initialised = true;
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_INIT_OK, UrlForTrace(m_url), *lpParam, *bszLocalFile);
    return S_OK;
}

HRESULT CFileDnLoader::Uninit()
{
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_UNINIT, UrlForTrace(m_url));
    if (!m_pControl)
        return E_FAIL;
    // m_pControl is cleared first, so a later Uninit, such as the one from FinalRelease, returns
    // E_FAIL and does nothing more.
    CFileDnControl* control = std::exchange(m_pControl, nullptr);
    HRESULT hr = S_OK;
    if (CFileDnMan* manager = Manager()) {
        hr = manager->ReleaseFileDnControl(m_url, this);
        manager->CloseZuzaro(m_url);
    } else {
        control->RemoveCallback(this); // the manager went first; the control is ours alone
    }
    control->Release();
    return hr;
}

HRESULT CFileDnLoader::Start()
{
    if (!m_pControl)
        return E_FAIL;
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_START);
    return m_pControl->Start();
}

HRESULT CFileDnLoader::Stop()
{
    if (!m_pControl)
        return E_FAIL;
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_STOP);
    return m_pControl->Stop();
}

IFileDnLoader* CFileDnLoader::Loader() const
{
    return m_pControl ? m_pControl->GetLoader() : nullptr;
}

std::int32_t CFileDnLoader::Notify(std::uint32_t dwNotifyID, std::uint32_t dwParam1, std::uint32_t dwParam2)
{
    // The extra reference keeps the object alive while the signal goes out, even if a slot drops
    // the last outside reference.
    AddRef();
    EmitSignal(kEvents, QStringLiteral("Notify"), {dwNotifyID, dwParam1, dwParam2});
    Release();
    return 0;
}

std::int32_t CFileDnLoader::OnProgress(std::uint32_t dwTotal, std::uint32_t dwProgress)
{
    AddRef();
    EmitSignal(kEvents, QStringLiteral("OnProgress"), {dwTotal, dwProgress});
    Release();
    return 0;
}

void CFileDnLoader::FinalRelease()
{
    TraceCallLevel(TRACELVL_DOWNLOAD, __FILE__, __LINE__, FILEDN_LOADER_TRACE_FINAL);
    // If the client never called Uninit, the control is still handed back here.
    Uninit();
}

void CFileDnLoader::AddMethods()
{
    using port::BusReply;
    AddMethod(kInterface, QStringLiteral("Init"), [this](const QVariantList& in) {
        // The arguments are positional: 0 is the URL, 1 the type and 2 the local file. The reply
        // returns the type and file as Init left them.
        std::uint32_t type = in[1].toUInt();
        QString file = in[2].toString();
        const HRESULT hr = Init(in[0].toString(), &type, &file);
        return BusReply{hr, {type, file}};
    });
    AddMethod(kInterface, QStringLiteral("Uninit"), [this](const QVariantList&) { return BusReply{Uninit(), {}}; });
    AddMethod(kInterface, QStringLiteral("Start"), [this](const QVariantList&) { return BusReply{Start(), {}}; });
    AddMethod(kInterface, QStringLiteral("Stop"), [this](const QVariantList&) { return BusReply{Stop(), {}}; });
    AddMethod(kInterface, QStringLiteral("AddToPriorityQueue"), [this](const QVariantList& in) {
        // Before a successful Init, after Uninit, or after a library hit there is no loader, and
        // every range method answers E_FAIL.
        IFileDnLoader* loader = Loader();
        return BusReply{loader ? loader->AddToPriorityQueue(in[0].toInt(), in[1].toUInt(), in[2].toUInt()) : E_FAIL, {}};
    });
    AddMethod(kInterface, QStringLiteral("ClearPriorityQueue"), [this](const QVariantList& in) {
        IFileDnLoader* loader = Loader();
        return BusReply{loader ? loader->ClearPriorityQueue(in[0].toInt()) : E_FAIL, {}};
    });
    AddMethod(kInterface, QStringLiteral("CheckAvailable"), [this](const QVariantList& in) {
        IFileDnLoader* loader = Loader();
        std::uint32_t available = 0;
        const HRESULT hr = loader ? loader->CheckAvailable(in[0].toUInt(), in[1].toUInt(), &available) : E_FAIL;
        return BusReply{hr, {available}};
    });
    AddMethod(kInterface, QStringLiteral("GetLength"), [this](const QVariantList&) {
        IFileDnLoader* loader = Loader();
        std::uint32_t length = 0;
        const HRESULT hr = loader ? loader->GetLength(&length) : E_FAIL;
        return BusReply{hr, {length}};
    });
    // Blocks the UI thread until the range is on disk (the player passes a long time-out).
    AddMethod(kInterface, QStringLiteral("Read"), [this](const QVariantList& in) {
        IFileDnLoader* loader = Loader();
        std::uint8_t unused = 0;
        const HRESULT hr = loader ? loader->Read(in[0].toUInt(), in[1].toUInt(), in[2].toUInt(), &unused) : E_FAIL;
        return BusReply{hr, {QByteArray()}};
    });
    AddMethod(kInterface, QStringLiteral("QueryStatus"), [this](const QVariantList& in) {
        IFileDnLoader* loader = Loader();
        // The caller's bytes seed a fixed buffer, cut or zero-padded to FILEDN_STATUS_BUFFER_LEN,
        // and the length passed on is capped the same way. For example, 10 bytes with length 4
        // send 4 to the loader, and the reply still carries the whole buffer.
        std::array<std::uint8_t, FILEDN_STATUS_BUFFER_LEN> buffer{};
        const QByteArray given = in[2].toByteArray();
        std::copy_n(given.begin(), std::min<qsizetype>(given.size(), buffer.size()), buffer.begin());
        const std::uint32_t len = std::min<std::uint32_t>(in[1].toUInt(), FILEDN_STATUS_BUFFER_LEN);
        const HRESULT hr = loader ? loader->QueryStatus(in[0].toUInt(), len, buffer.data()) : E_FAIL;
        return BusReply{hr, {QByteArray(reinterpret_cast<const char*>(buffer.data()), buffer.size())}};
    });
}

bool RegisterFileDnLoaderClass(port::BusServer& server, std::function<CFileDnMan*()> manager)
{
    // The interface description is read from a file. If it cannot be opened, the class is not
    // registered.
    QFile contract(QString::fromLatin1(FILEDN_LOADER_XML));
    if (!contract.open(QIODevice::ReadOnly))
        return false;
    return server.RegisterClass(QString::fromLatin1(FILEDN_LOADER_CLASS), contract.readAll(),
                                [manager = std::move(manager)]() -> std::unique_ptr<port::BusObject> {
                                    CFileDnMan* made = manager();
                                    return made ? std::make_unique<CFileDnLoader>(made) : nullptr;
                                });
}
