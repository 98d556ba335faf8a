#include "client/shell/app/VXClientModule.h"

#include <QFile>

#include "client/context/ClientContext.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/ZQNFileDnLoader.h"
#include "client/platform/PlayerStub.h"
#include "client/shell/app/VXClientDefs.h"
#include "port/BusNames.h"
#include "port/BusRegistration.h"

namespace {

void TraceBus(const QString& text)
{
    TraceCall(__FILE__, __LINE__, "%s", text);
}

QByteArray ReadContract(const char* resource)
{
    QFile file(QString::fromLatin1(resource));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The classes' objects reach the context when a caller makes one; the context exists by then
// (calls are served only by the main window's loop).
bool RegisterFileDnLoader(port::BusServer& server)
{
    return server.RegisterClass(QString::fromLatin1(FILEDN_LOADER_CLASS), ReadContract(FILEDN_LOADER_XML),
                                []() -> std::unique_ptr<port::BusObject> {
                                    CClientContext* context = g_pClientContext.load();
                                    if (!context)
                                        return nullptr;
                                    return std::make_unique<CFileDnLoader>(&context->m_fileDnMan);
                                });
}

bool RegisterPlayerStub(port::BusServer& server)
{
    return server.RegisterClass(QString::fromLatin1(PLAYERSTUB_CLASS), ReadContract(PLAYERSTUB_XML),
                                []() -> std::unique_ptr<port::BusObject> {
                                    CClientContext* context = g_pClientContext.load();
                                    if (!context)
                                        return nullptr;
                                    const St_PlayerStubContext links{&context->m_mapPlayers, &context->m_publMan,
                                                                     &context->m_authexClient, &context->m_taskInfoSink};
                                    return std::make_unique<CPlayerStub>(links);
                                });
}

} // namespace

CVXClientModule::~CVXClientModule()
{
    Term();
}

bool CVXClientModule::Connect(QDBusConnection connection)
{
    m_pServer = std::make_unique<port::BusServer>(connection, &TraceBus);
    if (m_pServer->IsConnected())
        return true;
    TraceCall(__FILE__, __LINE__, "No session bus: %s", m_pServer->LastError());
    m_pServer.reset();
    return false;
}

bool CVXClientModule::RegisterClassObjects()
{
    if (!m_pServer)
        return false;
    // Map order: LumapostActivex, ZQNFileDnLoader, PlayerStub.
    if (m_activexRegistrar && !m_activexRegistrar(*m_pServer))
        return false;
    if (!RegisterFileDnLoader(*m_pServer) || !RegisterPlayerStub(*m_pServer))
        return false;
    const port::BusNameResult name = m_pServer->RequestName();
    if (name == port::BusNameResult::Failed) {
        TraceCall(__FILE__, __LINE__, "The bus name %s is refused: %s", QString::fromLatin1(port::BUS_SERVICE_NAME),
                  m_pServer->LastError());
        return false;
    }
    if (name == port::BusNameResult::Queued)
        TraceCall(__FILE__, __LINE__, "The bus name %s is held by another instance; queued",
                  QString::fromLatin1(port::BUS_SERVICE_NAME));
    return true;
}

void CVXClientModule::RevokeClassObjects()
{
    if (m_pServer)
        m_pServer->RevokeClasses();
}

void CVXClientModule::ReleaseName()
{
    if (m_pServer)
        m_pServer->Connection().unregisterService(QString::fromLatin1(port::BUS_SERVICE_NAME));
}

void CVXClientModule::Term()
{
    m_pServer.reset();
}

QStringList CVXClientModule::ContractFiles()
{
    QStringList files{QString::fromLatin1(port::BUS_CLASS_FACTORY_XML), QString::fromLatin1(port::BUS_IUNKNOWN_XML)};
    for (const St_ObjectMapEntry& entry : VXCLIENT_OBJECT_MAP) {
        if (QFile::exists(QString::fromLatin1(entry.contract)))
            files << QString::fromLatin1(entry.contract);
    }
    return files;
}

bool CVXClientModule::RegisterServer(const QString& programPath, QString* error)
{
    return port::RegisterBusServer(programPath, ContractFiles(), error);
}

bool CVXClientModule::UnregisterServer(QString* error)
{
    return port::UnregisterBusServer(ContractFiles(), error);
}
