// A stand-in for the player configuration object: records every name/value pair it receives.

#include <utility>

#include <QObject>
#include <QStringList>
#include <QtPlugin>

class PlayerConfigTestPlugin final : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "KoraCtl.WMA_FileConfig")

public:
    Q_INVOKABLE void SetConfigValue(const QString& name, const QString& value)
    {
        m_calls << name + u'=' + value;
    }
    // The pairs received so far, as "name=value"; the list starts again empty.
    Q_INVOKABLE QStringList TakeCalls() { return std::exchange(m_calls, {}); }

private:
    QStringList m_calls;
};

#include "PlayerConfigTestPlugin.moc"
