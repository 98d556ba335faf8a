#include "client/pages/ExternalGate.h"

#include <algorithm>

#include <QFileInfo>

#include "client/pages/PagesDef.h"
#include "client/pages/ResScheme.h"

// A function-local static, built on the first call.
CExternalGate& CExternalGate::Instance()
{
    static CExternalGate gate;
    return gate;
}

void CExternalGate::SetOwnFiles(const std::vector<QString>& paths)
{
    // Replaces the list; AddOwnFile drops empty paths and duplicates.
    m_ownFiles.clear();
    for (const QString& p : paths)
        AddOwnFile(p);
}

void CExternalGate::AddOwnFile(const QString& path)
{
    if (path.isEmpty())
        return;
    // Relative paths are resolved against the current directory, matching Classify, which also
    // makes the top URL's path absolute before the lookup.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (std::find(m_ownFiles.begin(), m_ownFiles.end(), absolute) == m_ownFiles.end())
        m_ownFiles.push_back(absolute);
}

void CExternalGate::SetPublisherOrigins(const std::vector<QUrl>& urls)
{
    // Replaces the fixed list; entries that are not http(s) are dropped and duplicates are kept as
    // given.
    m_publisherOrigins.clear();
    for (const QUrl& u : urls) {
        const QString origin = HttpOrigin(u);
        if (!origin.isEmpty())
            m_publisherOrigins.push_back(origin);
    }
}

void CExternalGate::AddPublisherOrigin(const QUrl& url)
{
    // Goes to the module list, without duplicates. SetPublisherOrigins clears only the other list,
    // so these entries survive it.
    const QString origin = HttpOrigin(url);
    if (!origin.isEmpty() && std::find(m_moduleOrigins.begin(), m_moduleOrigins.end(), origin) == m_moduleOrigins.end())
        m_moduleOrigins.push_back(origin);
}

QString CExternalGate::HttpOrigin(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return {};
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host().toLower()).arg(port);
}

void CExternalGate::SetPublisherAddressSource(std::function<std::vector<QString>()> source)
{
    m_publisherAddresses = std::move(source);
}

bool CExternalGate::IsPublisherOrigin(const QString& origin) const
{
    // The address source is called only when neither list matches. Each address goes through
    // HttpOrigin, so non-web addresses never match.
    if (std::find(m_publisherOrigins.begin(), m_publisherOrigins.end(), origin) != m_publisherOrigins.end()
        || std::find(m_moduleOrigins.begin(), m_moduleOrigins.end(), origin) != m_moduleOrigins.end())
        return true;
    if (!m_publisherAddresses)
        return false;
    for (const QString& address : m_publisherAddresses())
        if (HttpOrigin(QUrl(address)) == origin)
            return true;
    return false;
}

std::optional<ScriptCaller> CExternalGate::Classify(const QUrl& frameOrigin, const QUrl& topUrl) const
{
    const QString frameScheme = frameOrigin.scheme().toLower();
    // A page of the program's own res scheme accepts calls only from res frames.
    if (IsOwnResUrl(topUrl)) {
        if (frameScheme == QLatin1String(RES_SCHEME))
            return ScriptCaller::OwnPage;
        return std::nullopt;
    }
    if (topUrl.isLocalFile()) {
        const QString path = QFileInfo(topUrl.toLocalFile()).absoluteFilePath();
        if (frameScheme == QLatin1String("file")
            && std::find(m_ownFiles.begin(), m_ownFiles.end(), path) != m_ownFiles.end())
            return ScriptCaller::OwnPage;
        return std::nullopt;
    }
    // A frame from any other origin, such as a foreign iframe, gets nullopt; so do top URLs of
    // other schemes.
    const QString origin = HttpOrigin(topUrl);
    if (!origin.isEmpty() && HttpOrigin(frameOrigin) == origin && IsPublisherOrigin(origin))
        return ScriptCaller::PublisherPage;
    return std::nullopt;
}
