#pragma once

// Which documents get window.external and element events: our own pages (a "res" page of
// this program, the per-user paper browser file, the navigation file) and the home
// publisher's pages, and only from the top document's own origin (never another frame's).

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QUrl>

#include "client/pages/ScriptDispatch.h"

class CExternalGate final {
public:
    static CExternalGate& Instance(); // UI thread only

    // Local files that are our own pages ("brower.htm", the navigation file).
    void SetOwnFiles(const std::vector<QString>& paths);
    // One more such file (kept once).
    void AddOwnFile(const QString& path);
    // The home publisher's origins: its capability address and service table.
    void SetPublisherOrigins(const std::vector<QUrl>& urls);
    // Where the home publisher's current addresses are read at every check (its capability
    // document may name its services later, or move); added to the origins set above.
    void SetPublisherAddressSource(std::function<std::vector<QString>()> source);
    // A web module address one of our pages registered.
    void AddPublisherOrigin(const QUrl& url);

    // Who calls when a frame of that origin calls in a page whose top document is topUrl;
    // nullopt when it may not.
    std::optional<ScriptCaller> Classify(const QUrl& frameOrigin, const QUrl& topUrl) const;

    // "scheme://host:port" of an http(s) URL; empty for anything else.
    static QString HttpOrigin(const QUrl& url);

private:
    bool IsPublisherOrigin(const QString& origin) const;

    std::vector<QString> m_ownFiles;
    std::vector<QString> m_publisherOrigins;
    std::vector<QString> m_moduleOrigins;
    std::function<std::vector<QString>()> m_publisherAddresses;
};
