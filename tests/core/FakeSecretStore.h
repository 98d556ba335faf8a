#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QString>

#include "port/SecretStore.h"

// The Secret Service of a test: items by their "key" attribute, shared by the configurations of one test.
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
        m_state->items[attributes.value(QStringLiteral("key"))] = secret;
        ++m_state->writes;
        return port::SecretStatus::Ok;
    }
    port::SecretStatus Lookup(const port::SecretAttributes& attributes, QString& secret) override
    {
        secret.clear();
        if (!m_state->available)
            return port::SecretStatus::Unavailable;
        const auto it = m_state->items.find(attributes.value(QStringLiteral("key")));
        if (it == m_state->items.end())
            return port::SecretStatus::NotFound;
        secret = it->second;
        return port::SecretStatus::Ok;
    }
    port::SecretStatus Clear(const port::SecretAttributes& attributes) override
    {
        if (!m_state->available)
            return port::SecretStatus::Unavailable;
        m_state->items.erase(attributes.value(QStringLiteral("key")));
        ++m_state->writes;
        return port::SecretStatus::Ok;
    }

private:
    std::shared_ptr<FakeSecrets> m_state;
};
