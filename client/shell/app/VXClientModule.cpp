/*
 * Hosts the client's local server on the session bus. Connect must come first: it makes the
 * port::BusServer, and each later method that needs the server checks for it and does nothing or
 * returns false without one. RegisterClassObjects registers the three classes and then requests
 * the bus name. The file-download and player-stub classes are given factory functions that read
 * g_pClientContext each time an object is made, so they yield null or nullopt while no context
 * exists. The static contract-file methods need no connection at all.
 */
#include "client/shell/app/VXClientModule.h"

#include <QFile>

#include "client/context/ClientContext.h"
#include "client/core/btrace.h"
#include "client/download/ZQNFileDnLoader.h"
#include "client/pages/script/LumapostActivexBus.h"
#include "client/platform/PlayerStub.h"
#include "client/shell/app/VXClientDefs.h"
#include "port/BusNames.h"
#include "port/BusRegistration.h"

namespace {

// Trace sink handed to the BusServer, so the server's own messages land in the call trace.
void TraceBus(const QString& text)
{
    TraceCall(__FILE__, __LINE__, "%s", text);
}

// The classes over the client context: its instances are made when a caller asks for one, once
// the context exists (calls are served only by the main window's loop).
CFileDnMan* ContextFileDnMan()
{
    // The global is read afresh on each call, so a context made after registration is still found;
    // with no context the caller gets null.
    CClientContext* context = g_pClientContext.load();
    return context ? &context->m_fileDnMan : nullptr;
}

std::optional<St_PlayerStubContext> ContextPlayerStub()
{
    CClientContext* context = g_pClientContext.load();
    if (!context)
        return std::nullopt;
    // Four pointers into the context's members; they stay valid only as long as that context
    // lives.
    return St_PlayerStubContext{&context->m_mapPlayers, &context->m_publMan, &context->m_authexClient,
                                &context->m_taskInfoSink};
}

} // namespace

CVXClientModule::~CVXClientModule()
{
    Term();
}

bool CVXClientModule::Connect(QDBusConnection connection)
{
    // The server is built even when the bus is unusable, so that its error text can be traced
    // before it is dropped.
    m_pServer = std::make_unique<port::BusServer>(connection, &TraceBus);
    if (m_pServer->IsConnected())
        return true;
    TraceCall(__FILE__, __LINE__, "No session bus: %s", m_pServer->LastError());
    // With the server gone, RegisterClassObjects and RequestName return false instead of using an
    // unconnected server.
    m_pServer.reset();
    return false;
}

bool CVXClientModule::RegisterClassObjects()
{
    if (!m_pServer)
        return false;
    // Map order: LumapostActivex, ZQNFileDnLoader, PlayerStub.
    if (!RegisterLumapostActivexClass(*m_pServer) || !RegisterFileDnLoaderClass(*m_pServer, &ContextFileDnMan)
        || !RegisterPlayerStubClass(*m_pServer, &ContextPlayerStub))
        return false;
    // The `||` chain stops at the first class that fails to register, and the name is requested
    // only after all three succeed.
    return RequestName();
}

bool CVXClientModule::RequestName()
{
    if (!m_pServer)
        return false;
    const port::BusNameResult name = m_pServer->RequestName();
    if (name == port::BusNameResult::Failed) {
        TraceCall(__FILE__, __LINE__, "The bus name %s is refused: %s", QString::fromLatin1(port::BUS_SERVICE_NAME),
                  m_pServer->LastError());
        return false;
    }
    // A queued name is only traced: the call still counts as success, since this process gets the
    // name once the holder gives it up.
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
    // Also called by the destructor; resetting an already empty pointer does nothing.
    m_pServer.reset();
}

QStringList CVXClientModule::ContractFiles()
{
    // The class-factory and IUnknown XML files are always listed first.
    QStringList files{QString::fromLatin1(port::BUS_CLASS_FACTORY_XML), QString::fromLatin1(port::BUS_IUNKNOWN_XML)};
    for (const St_ObjectMapEntry& entry : VXCLIENT_OBJECT_MAP) {
        // Map entries follow in map order, and only when their contract file exists.
        if (QFile::exists(QString::fromLatin1(entry.contract)))
            files << QString::fromLatin1(entry.contract);
    }
    return files;
}

bool CVXClientModule::RegisterServer(const QString& programPath, QString* error)
{
    // The list is built at call time, so a contract file that is absent then is not installed.
    return port::RegisterBusServer(programPath, ContractFiles(), error);
}

bool CVXClientModule::UnregisterServer(QString* error)
{
    // The same existence check applies here: a contract file absent now is not removed.
    return port::UnregisterBusServer(ContractFiles(), error);
}
