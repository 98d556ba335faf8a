/*
 * Keeps a test's secret items in one FakeSecrets map, shared through a pointer by every
 * FakeSecretStore made from it, so several stores see the same items. Store and Lookup turn the
 * attributes into a single item name with Item. Clear instead tests each stored name against the
 * attributes with Holds. Clearing available makes all three calls answer Unavailable, while
 * refuseStores fails only Store.
 */
#pragma once

#include <map>
#include <memory>
#include <utility>

#include <QString>
#include <QStringList>

#include "port/SecretStore.h"

// The Secret Service of a test, shared by the configurations of one test: items named by their
// "key" and "user" attributes ("key/user"), then any other attribute in name order ("|name=value").
// Clear removes every item that holds all the given attributes.
struct FakeSecrets {
    std::map<QString, QString> items;
    bool available = true;
    bool refuseStores = false; // lookups answer, stores are refused (a keyring that stays locked)
    // Counts each successful Store and each Clear that was allowed, including a Clear that removed
    // nothing.
    int writes = 0;
};

class FakeSecretStore final : public port::ISecretStore {
public:
    explicit FakeSecretStore(std::shared_ptr<FakeSecrets> state) : m_state(std::move(state)) {}

    // The label argument is ignored, so only the attributes decide which item is written.
    port::SecretStatus Store(const port::SecretAttributes& attributes, const QString&, const QString& secret) override
    {
        if (!m_state->available || m_state->refuseStores)
            return port::SecretStatus::Unavailable;
        // The same attributes always build the same name, so a second Store overwrites the first.
        m_state->items[Item(attributes)] = secret;
        ++m_state->writes;
        return port::SecretStatus::Ok;
    }
    port::SecretStatus Lookup(const port::SecretAttributes& attributes, QString& secret) override
    {
        // The output is emptied first, so a failed lookup never hands back an earlier value.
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
        // One call can remove several items, for example every user's item under one key.
        std::erase_if(m_state->items, [&](const auto& item) { return Holds(item.first, attributes); });
        ++m_state->writes;
        return port::SecretStatus::Ok;
    }

private:
    static bool IsNamePart(const QString& name) { return name == u"key" || name == u"user"; }

    static QString Item(const port::SecretAttributes& attributes)
    {
        // For example, key=a, user=u and host=h give "a/u|host=h". A missing key or user adds an
        // empty part, as in "/u".
        QString item = attributes.value(QStringLiteral("key")) + u'/' + attributes.value(QStringLiteral("user"));
        for (auto it = attributes.begin(); it != attributes.end(); ++it) // QMap: in name order
            if (!IsNamePart(it.key()))
                item += u'|' + it.key() + u'=' + it.value();
        return item;
    }

    static bool Holds(const QString& item, const port::SecretAttributes& attributes)
    {
        // The key must match in full. The '/' stops key "a" from matching an item named "ab/...".
        const QString prefix = attributes.value(QStringLiteral("key")) + u'/';
        if (!item.startsWith(prefix))
            return false;
        // The user is compared only when the caller gives one, so a key alone matches items of
        // every user.
        if (attributes.contains(QStringLiteral("user"))
            && item.mid(prefix.size()).section(u'|', 0, 0) != attributes.value(QStringLiteral("user")))
            return false;
        // Each extra attribute asked for must appear among the item's "name=value" parts, but the
        // item may hold more. For example, {key=a, host=h} holds for "a/u|host=h|port=1".
        const QStringList extras = item.mid(prefix.size()).split(u'|').mid(1);
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            if (!IsNamePart(it.key()) && !extras.contains(it.key() + u'=' + it.value()))
                return false;
        return true;
    }

    std::shared_ptr<FakeSecrets> m_state;
};
