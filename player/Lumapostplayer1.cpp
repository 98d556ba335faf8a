/*
 * Wraps an outside player control taken from a plugin. Create finds the plugin instance for the
 * control's CLSID and has its factory make the widget. It then forwards the widget's two event
 * signals into this object's same-named signals, and only after that keeps the widget in a
 * QPointer. The setters and getters reach the widget by property name, and do nothing or return 0
 * while no widget is held.
 */
#include "player/Lumapostplayer1.h"

#include <QByteArray>
#include <QMetaObject>
#include <QVariant>
#include <QWidget>

#include "player/PlayerControl.h"
#include "port/Plugin.h"

namespace {

// The string form that QObject::connect expects: SIGNAL() prefixes "2".
QByteArray SignalName(const char* signature)
{
    return QByteArray("2") + signature;
}

} // namespace

CLumapostplayer1::~CLumapostplayer1()
{
    // The QPointer is null once the widget has been destroyed elsewhere, and deleting null does
    // nothing.
    delete m_control.data();
}

bool CLumapostplayer1::Create(const QString& pluginFolder, QWidget* parent, const QRect& rect)
{
    // A missing plugin, or one whose root object is not an IPlayerControlFactory, makes Create
    // fail.
    QObject* plugin = port::FindPluginInstance(pluginFolder, QString::fromLatin1(PLAYER_CONTROL_CLSID));
    auto* factory = qobject_cast<IPlayerControlFactory*>(plugin);
    if (!factory)
        return false;
    QWidget* control = factory->CreateControl(parent);
    if (!control)
        return false;
    // String-based connects forward each control signal to this object's signal of the same
    // signature; either connect fails if the control lacks that signal.
    const bool events =
        connect(control, SignalName(PLAYER_EVENT_COMMAND_SIGNATURE).constData(), this,
                SignalName(PLAYER_EVENT_COMMAND_SIGNATURE).constData()) &&
        connect(control, SignalName(PLAYER_EVENT_NOTIFY_SIGNATURE).constData(), this,
                SignalName(PLAYER_EVENT_NOTIFY_SIGNATURE).constData());
    if (!events) {
        // The new widget is deleted so that nothing is left under parent when Create fails.
        delete control;
        return false;
    }
    // The parent is set again here, in case the factory did not set it.
    control->setParent(parent);
    control->setGeometry(rect);
    // The widget is kept only on success, so GetWindow stays null after any failure.
    m_control = control;
    return true;
}

void CLumapostplayer1::SetFileUrl(const QString& fileUrl)
{
    // Setters do nothing and getters return 0 while no control is held.
    if (m_control)
        m_control->setProperty(PLAYER_PROP_FILEURL, fileUrl);
}

void CLumapostplayer1::SetMode(int mode)
{
    if (m_control)
        m_control->setProperty(PLAYER_PROP_MODE, mode);
}

int CLumapostplayer1::GetCanvasWidth() const
{
    return m_control ? m_control->property(PLAYER_PROP_CANVASWIDTH).toInt() : 0;
}

int CLumapostplayer1::GetCanvasHeight() const
{
    return m_control ? m_control->property(PLAYER_PROP_CANVASHEIGHT).toInt() : 0;
}
