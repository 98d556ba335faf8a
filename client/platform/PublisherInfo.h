#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <QString>

#include "client/platform/PublisherFiles.h"

// What the client knows of one publisher: its registration (from its publisher file) and the
// service table of its capability document, with the table's status. Every access goes through
// the object's lock; callers get copies.
class CPublisherInfo final {
public:
    // One entry of the service table.
    struct St_PublisherInfo {
        QString strURL; // the service's address; the text itself for "publisherName" and "dateTime"
        QString strName; // the service's name, sent as "requestURL"
    };

    // Empty table, PUBINFO_STATUS_NOT_LOADED, the registration read from the publisher file.
    explicit CPublisherInfo(const QString& publisherId);
    CPublisherInfo(const CPublisherInfo&) = delete;
    CPublisherInfo& operator=(const CPublisherInfo&) = delete;

    // The registration read again (the one known stays when it cannot be read), the table
    // emptied, PUBINFO_STATUS_NOT_LOADED. True when the capability address changed: the move
    // count goes up.
    bool Reload(const QString& publisherId);

    // Takes in a capability document fetched from sourceUrl; returns the status.
    // A service list replaces the table (status OK; an empty list PUBINFO_STATUS_NOT_LOADED, so
    // the next request fetches again). A text that does not parse keeps the table and sets
    // PUBINFO_STATUS_NOT_LOADED, so the next request fetches again. A "newAddress" is
    // stored (in memory and in the publisher file) only when sourceUrl is the registration's own
    // capability address; the table is emptied then and the status is PUBINFO_STATUS_NOT_LOADED,
    // so the next request fetches from the new address. Anything else: PUBINFO_STATUS_NO_CAPABILITY.
    std::int32_t ParseCapability(const QString& document, const QString& sourceUrl);

    QString GetServiceUrl(const QString& service) const;
    QString GetServiceName(const QString& service) const;
    QString GetDateTime() const;
    QString GetPublisherName() const;
    QString GetCapabilityUrl() const;
    // The capability address and every service address of the table.
    std::vector<QString> GetAddresses() const;
    St_PublisherRegInfo GetRegistration() const;
    std::int32_t GetStatus() const;
    // How often a reload gave the publisher another capability address: a login and its session
    // code belong to the count they were made under.
    std::uint64_t GetMoveCount() const;
    void Clear();

private:
    mutable std::recursive_mutex m_lock;
    St_PublisherRegInfo m_regInfo;
    std::map<QString, St_PublisherInfo> m_services;
    std::int32_t m_nStatus;
    std::uint64_t m_nMoveCount = 0;
};
