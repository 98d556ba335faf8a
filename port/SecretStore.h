#pragma once

#include <QMap>
#include <QString>

#include <chrono>

namespace port {

// Attributes that name one saved secret, e.g. {"key": "ProxyPassword"}.
using SecretAttributes = QMap<QString, QString>;

enum class SecretStatus {
    Ok,
    NotFound,    // the service answered, no such secret
    Unavailable, // no Secret Service answered in time, or it refused the call
};

// Saved passwords. An interface so that tests can stand in for the session's keyring.
class ISecretStore {
public:
    virtual ~ISecretStore() = default;

    virtual SecretStatus Store(const SecretAttributes& attributes, const QString& label, const QString& secret) = 0;
    virtual SecretStatus Lookup(const SecretAttributes& attributes, QString& secret) = 0;
    // Ok also when there was nothing to remove.
    virtual SecretStatus Clear(const SecretAttributes& attributes) = 0;
};

// The client's schema in the Secret Service.
inline constexpr char SECRET_SCHEMA_CLIENT_PASSWORD[] = "com.norvale.ZQNClient.Password";
inline constexpr std::chrono::milliseconds SECRET_CALL_TIMEOUT{5000};

// The Secret Service through libsecret, called synchronously. Every call is cancelled after
// the time-out, so a missing or hanging service (or a locked keyring whose unlock prompt
// nobody answers) ends as Unavailable instead of blocking the caller.
class SecretStore final : public ISecretStore {
public:
    explicit SecretStore(QString schemaName = QString::fromLatin1(SECRET_SCHEMA_CLIENT_PASSWORD),
                         std::chrono::milliseconds timeout = SECRET_CALL_TIMEOUT);

    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    SecretStatus Store(const SecretAttributes& attributes, const QString& label, const QString& secret) override;
    SecretStatus Lookup(const SecretAttributes& attributes, QString& secret) override;
    SecretStatus Clear(const SecretAttributes& attributes) override;

    // The last error text of libsecret or the bus, for the caller's trace line.
    const QString& LastError() const { return m_lastError; }

private:
    QString m_schemaName;
    std::chrono::milliseconds m_timeout;
    QString m_lastError;
};

} // namespace port
