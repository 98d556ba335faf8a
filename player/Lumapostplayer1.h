#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;

// Wrapper of the outside player control: creates it from its plugin and reaches its
// properties and events by name.
class CLumapostplayer1 final : public QObject {
    Q_OBJECT

public:
    CLumapostplayer1() = default;
    // Destroys the control's window, wherever it lives by then.
    ~CLumapostplayer1() override;
    CLumapostplayer1(const CLumapostplayer1&) = delete;
    CLumapostplayer1& operator=(const CLumapostplayer1&) = delete;

    // Creates the control from the plugin in pluginFolder whose IID is the control's CLSID,
    // as a child of parent at rect. False when there is no such plugin or its control lacks
    // the events.
    bool Create(const QString& pluginFolder, QWidget* parent, const QRect& rect);
    // The control's window; null before Create or once it was destroyed.
    QWidget* GetWindow() const { return m_control; }

    void SetFileUrl(const QString& fileUrl);
    void SetMode(int mode);
    int GetCanvasWidth() const;
    int GetCanvasHeight() const;

signals:
    void PlayerCommand(const QString& name, const QString& argument);
    void PlayerNotify(const QString& name, const QString& argument);

private:
    QPointer<QWidget> m_control;
};
