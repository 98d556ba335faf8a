#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QString>

#include "port/SecretStore.h"

// The Secret Service of a test: items by their "key" and "user" attributes ("key/user"), shared
// by the configurations of one test.
struct FakeSecrets {
    std::map<QString, QString> items;
    bool available = true;
    int writes = 0;
};

class FakeSecretStore final : public port::ISecretStore {
public:
    explicit FakeSecretStore(std::shared_ptr<FakeSecrets> state) : m_state(std::move(state)) {}

    port::SecretStatus Store(const port::SecretAttributes& attributes, const QString&, const QString& secret) override
    {
        if (!m_state->available)
            return port::SecretStatus::Unavailable;
        m_state->items[Item(attributes)] = secret;
        ++m_state->writes;
        return port::SecretStatus::Ok;
    }
    port::SecretStatus Lookup(const port::SecretAttributes& attributes, QString& secret) override
    {
        secret.clear();
        if (!m_state->available)
            return port::SecretStatus::Unavailable;
        const auto it = m_state->items.find(Item(attributes));
        if (it == m_state->items.end())
            return port::SecretStatus::NotFound;
        secret = it->second;
        return port::SecretStatus::Ok;
    }
    port::SecretStatus Clear(const port::SecretAttributes& attributes) override
    {
        if (!m_state->available)
            return port::SecretStatus::Unavailable;
        m_state->items.erase(Item(attributes));
        ++m_state->writes;
        return port::SecretStatus::Ok;
    }

private:
    static QString Item(const port::SecretAttributes& attributes)
    {
        return attributes.value(QStringLiteral("key")) + u'/' + attributes.value(QStringLiteral("user"));
    }

    std::shared_ptr<FakeSecrets> m_state;
};
