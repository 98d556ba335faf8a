/*
 * Holds one publisher's registration and the service table built from its capability document,
 * behind one recursive mutex. The registration is read from the publisher file on construction and
 * on Reload. ParseCapability fills the table from a fetched document; on a redirect it instead
 * stores the new capability address in the publisher file and empties the table. Getters copy out
 * under the mutex, and the move count lets callers tell whether a Reload changed the capability
 * address.
 */
#include "client/platform/PublisherInfo.h"

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/platform/PlatformConst.h"

namespace {

constexpr char16_t kPublisherName[] = u"publisherName";
constexpr char16_t kDateTime[] = u"dateTime";

bool HasScheme(const QString& url)
{
    return url.startsWith(u"http:", Qt::CaseInsensitive) || url.startsWith(u"https:", Qt::CaseInsensitive);
}

} // namespace

CPublisherInfo::CPublisherInfo(const QString& publisherId) : m_nStatus(PUBINFO_STATUS_NOT_LOADED)
{
    // A failed read is ignored here: LoadPublisherIni still leaves the ID in m_regInfo with empty
    // texts.
    LoadPublisherIni(publisherId, m_regInfo);
}

bool CPublisherInfo::Reload(const QString& publisherId)
{
    St_PublisherRegInfo info;
    // The file is read before m_lock is taken, so the wait on the file lock never blocks the
    // getters.
    const bool read = LoadPublisherIni(publisherId, info);
    const std::lock_guard lock(m_lock);
    // Table and status are reset even when the read fails.
    m_services.clear();
    m_nStatus = PUBINFO_STATUS_NOT_LOADED;
    if (!read) // a registration that cannot be read now keeps the one known
        return false;
    // Compared before the assignment: the same address returns false and leaves the move count as
    // it was.
    const bool moved = info.szPublUDDI != m_regInfo.szPublUDDI;
    m_regInfo = info;
    if (moved)
        ++m_nMoveCount;
    return moved;
}

std::int32_t CPublisherInfo::ParseCapability(const QString& document, const QString& sourceUrl)
{
    const std::lock_guard lock(m_lock);
    const port::XmlDocument doc = LoadXmlString(document);
    if (!doc) {
        m_nStatus = PUBINFO_STATUS_NOT_LOADED;
        return m_nStatus;
    }

    if (const port::XmlNode capability = SelectSingleNode(u"/capability", doc)) {
        std::map<QString, St_PublisherInfo> services;
        for (const port::XmlNode& child : capability.ChildNodes()) {
            if (child.Type() != port::XmlNodeType::Element)
                continue;
            const QString key = child.Name();
            St_PublisherInfo entry;
            // These two are plain texts, not services, so their text is stored in strURL and no
            // scheme is added.
            if (key == kPublisherName || key == kDateTime) {
                GetNodeText(child, entry.strURL);
            } else {
                GetXPathText(child, u"URL", entry.strURL);
                GetXPathText(child, u"Name", entry.strName);
                if (!HasScheme(entry.strURL))
                    entry.strURL.prepend(u"http://");
            }
            services[key] = entry; // the last child of a name wins
        }
        m_services = std::move(services);
        // An empty list serves nothing: the next request fetches again, as after no document.
        m_nStatus = m_services.empty() ? PUBINFO_STATUS_NOT_LOADED : PUBINFO_STATUS_OK;
        return m_nStatus;
    }

    const port::XmlNode newAddress = SelectSingleNode(u"/newAddress", doc);
    const port::XmlNode url = newAddress ? SelectSingleNode(u"URL", newAddress) : port::XmlNode();
    if (url) {
        // Only the capability address itself may move the publisher; otherwise status and table
        // stay as they were.
        if (sourceUrl != m_regInfo.szPublUDDI) {
            TraceCallLevel(TRACELVL_SERVICES, __FILE__, __LINE__,
                           "Publisher %s: a new address from another capability address is ignored",
                           m_regInfo.szPublID);
            return m_nStatus;
        }
        GetNodeText(url, m_regInfo.szPublUDDI);
        GetXPathText(newAddress, u"updateTime", m_regInfo.szUDDIVer);
        // Written while m_lock is held, so the publisher file's lock is taken inside the object's
        // lock.
        SavePublisherIni(m_regInfo);
        // The old table belongs to the old address: the next request fetches from the new one.
        m_services.clear();
        m_nStatus = PUBINFO_STATUS_NOT_LOADED;
        return m_nStatus;
    }

    // A parsed document with neither a capability list nor a newAddress holding a URL empties the
    // table.
    m_services.clear();
    m_nStatus = PUBINFO_STATUS_NO_CAPABILITY;
    return m_nStatus;
}

QString CPublisherInfo::GetServiceUrl(const QString& service) const
{
    const std::lock_guard lock(m_lock);
    const auto it = m_services.find(service);
    return it == m_services.end() ? QString() : it->second.strURL;
}

QString CPublisherInfo::GetServiceName(const QString& service) const
{
    const std::lock_guard lock(m_lock);
    const auto it = m_services.find(service);
    return it == m_services.end() ? QString() : it->second.strName;
}

QString CPublisherInfo::GetDateTime() const
{
    // The dateTime text lives in the table, so it is empty until a capability list has been taken
    // in.
    return GetServiceUrl(QString::fromUtf16(kDateTime));
}

QString CPublisherInfo::GetPublisherName() const
{
    const std::lock_guard lock(m_lock);
    return m_regInfo.szPublName;
}

QString CPublisherInfo::GetCapabilityUrl() const
{
    const std::lock_guard lock(m_lock);
    return m_regInfo.szPublUDDI;
}

std::vector<QString> CPublisherInfo::GetAddresses() const
{
    const std::lock_guard lock(m_lock);
    // The capability address is always first, even when empty; service addresses follow in the
    // map's key order.
    std::vector<QString> addresses{m_regInfo.szPublUDDI};
    for (const auto& [name, service] : m_services)
        addresses.push_back(service.strURL);
    return addresses;
}

St_PublisherRegInfo CPublisherInfo::GetRegistration() const
{
    const std::lock_guard lock(m_lock);
    return m_regInfo;
}

std::int32_t CPublisherInfo::GetStatus() const
{
    const std::lock_guard lock(m_lock);
    return m_nStatus;
}

std::uint64_t CPublisherInfo::GetMoveCount() const
{
    const std::lock_guard lock(m_lock);
    return m_nMoveCount;
}

void CPublisherInfo::Clear()
{
    const std::lock_guard lock(m_lock);
    // Only the table is emptied; registration, status and move count are kept.
    m_services.clear();
}
