#pragma once

#include <cstdint>

#include <QObject>
#include <QVariantList>
#include <QtPlugin>

#include "client/httpdn/FileDnLoader.h"
#include "port/HResult.h"

// The outside peer downloader: a plugin (client/core/PluginFinder.h) whose IID is
// CLSID_PeerFileDnLoader and whose root object implements IPeerFileDnLoaderFactory.

// The dispatch sink of _IFileDnLoaderEvents, through which a peer downloader fires its events:
// DISPID_FILEDN_NOTIFY (id, param1, param2) and DISPID_FILEDN_PROGRESS (total, done), every
// argument an unsigned 32-bit value (QMetaType::UInt). As with IDispatch the arguments stand in
// reverse order: the last element of args is the first argument. args null: no argument list.
class IFileDnLoaderEventSink {
public:
    virtual HRESULT Invoke(std::int32_t dispIdMember, const QVariantList* args) = 0;

protected:
    ~IFileDnLoaderEventSink() = default;
};

// A peer downloader with its connection point for the events.
class IPeerFileDnLoader : public IFileDnLoader {
public:
    // Connects a sink; *cookie names the connection for Unadvise.
    virtual HRESULT Advise(IFileDnLoaderEventSink* sink, std::uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

// The plugin's root object.
class IPeerFileDnLoaderFactory {
public:
    virtual ~IPeerFileDnLoaderFactory() = default;
    // A new downloader holding one reference, or null.
    virtual IPeerFileDnLoader* CreateInstance() = 0;
};

#define PeerFileDnLoaderFactory_iid "{12B3106A-D848-468A-9DED-1C93B3B44869}"
Q_DECLARE_INTERFACE(IPeerFileDnLoaderFactory, PeerFileDnLoaderFactory_iid)

// Creates the peer downloader and connects sink to it. S_OK: *ppLoader holds one reference
// and *cookie the connection. Any failure (no plugin, no instance, no connection) leaves
// nothing behind and gives E_FAIL or the downloader's own result.
HRESULT CreatePeerFileDnLoader(IFileDnLoaderEventSink* sink, IPeerFileDnLoader** ppLoader, std::uint32_t* cookie);
