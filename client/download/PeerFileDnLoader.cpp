/*
 * Looks up the peer downloader plugin, has its factory create an instance and connects the
 * caller's sink to it. The loader and cookie are handed out only when all three steps succeed.
 */
#include "client/download/PeerFileDnLoader.h"

#include <string_view>

#include "client/core/PluginFinder.h"

static_assert(std::string_view(PeerFileDnLoaderFactory_iid) == std::string_view(CLSID_PeerFileDnLoader));

HRESULT CreatePeerFileDnLoader(IFileDnLoaderEventSink* sink, IPeerFileDnLoader** ppLoader, std::uint32_t* cookie)
{
    if (!sink || !ppLoader || !cookie)
        return E_INVALIDARG;
    *ppLoader = nullptr;
    *cookie = 0;
    auto* factory = qobject_cast<IPeerFileDnLoaderFactory*>(FindPluginInstance(QString::fromLatin1(CLSID_PeerFileDnLoader)));
    if (!factory)
        return E_FAIL;
    IPeerFileDnLoader* loader = factory->CreateInstance();
    if (!loader)
        return E_FAIL;
    std::uint32_t connection = 0;
    const HRESULT hr = loader->Advise(sink, &connection);
    if (FAILED(hr)) {
        // A failed Advise drops the factory's reference, so nothing is left behind and the outputs
        // stay null and zero.
        loader->Release();
        return hr;
    }
    *ppLoader = loader;
    *cookie = connection;
    return S_OK;
}
