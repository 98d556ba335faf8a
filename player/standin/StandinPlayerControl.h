#pragma once

// A stand-in for the outside player control, for development and tests on machines without it.
// It opens nothing for real: it shows what it was asked to open (a file's name and size, or the
// URL), reports a canvas size, fires "CanvasSizeChanged" and "OpenCompleted" once it has
// "opened" the file, and offers the three window commands as buttons and keys
// (Ctrl+Q quit, F11 maximise, F12 restore, Ctrl+M minimise).
//
// Tests may write CanvasWidth and CanvasHeight, and emit the events themselves. When the
// environment variable ZQN_STANDIN_PLAYER_LOG names a file, every Mode and FileUrl written is
// appended to it as a line "Mode=<m>" or "FileUrl=<text>".

#include <QObject>
#include <QString>
#include <QWidget>

#include "player/PlayerControl.h"

class QLabel;

class CStandinPlayerControl final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString FileUrl READ FileUrl WRITE SetFileUrl)
    Q_PROPERTY(int Mode READ Mode WRITE SetMode)
    Q_PROPERTY(int CanvasWidth READ CanvasWidth WRITE SetCanvasWidth)
    Q_PROPERTY(int CanvasHeight READ CanvasHeight WRITE SetCanvasHeight)

public:
    static constexpr int kDefaultCanvasWidth = 800;
    static constexpr int kDefaultCanvasHeight = 600;

    explicit CStandinPlayerControl(QWidget* parent);

    QString FileUrl() const { return m_fileUrl; }
    void SetFileUrl(const QString& fileUrl);
    int Mode() const { return m_mode; }
    void SetMode(int mode);
    int CanvasWidth() const { return m_canvasWidth; }
    void SetCanvasWidth(int width) { m_canvasWidth = width; }
    int CanvasHeight() const { return m_canvasHeight; }
    void SetCanvasHeight(int height) { m_canvasHeight = height; }

signals:
    void PlayerCommand(const QString& name, const QString& argument);
    void PlayerNotify(const QString& name, const QString& argument);

private:
    void Log(const QString& line);
    void ShowState();

    QString m_fileUrl;
    int m_mode = 0;
    int m_canvasWidth = kDefaultCanvasWidth;
    int m_canvasHeight = kDefaultCanvasHeight;
    QString m_opened;
    QLabel* m_state = nullptr;
};

class CStandinPlayerFactory final : public QObject, public IPlayerControlFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID LUMAPOSTPLAYER_CLSID)
    Q_INTERFACES(IPlayerControlFactory)

public:
    QWidget* CreateControl(QWidget* parent) override { return new CStandinPlayerControl(parent); }
};
