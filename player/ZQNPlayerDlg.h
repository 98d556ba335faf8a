#pragma once

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QString>

#include <optional>

#include "player/Lumapostplayer1.h"

// Where the host dialog finds what lies beside the program.
struct St_PlayerPaths {
    QString programPath;  // written into the file association
    QString iconPath;     // the association's icon
    QString pluginFolder; // where the player control's plugin is looked for
};

// The host dialog: created but never shown. It holds the player control, whose window it turns
// into the program's only visible window, and ends when the player quits or that window goes.
class CZQNPlayerDlg final : public QDialog {
    Q_OBJECT

public:
    explicit CZQNPlayerDlg(St_PlayerPaths paths);
    ~CZQNPlayerDlg() override;

    // The file path or URL to open; empty asks for it with the open-file dialog.
    void SetFile(const QString& file) { m_file = file; }
    const QString& GetFile() const { return m_file; }

    // Runs the dialog modally without ever showing it. Returns its result; when the player
    // control cannot be created it says so in a message box and returns at once with Rejected.
    int DoModalHidden();

    // The control's window once it is the top-level player window (null before).
    QWidget* GetPlayerWindow() const { return m_playerWindow; }
    CLumapostplayer1& GetPlayer() { return m_player; }

    // Ends the hidden modal run (also when called before its loop has started).
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void OnPlayerCommand(const QString& name, const QString& argument);
    void OnPlayerNotify(const QString& name, const QString& argument);

private:
    // False when the dialog was ended (the program ends).
    bool OnInitDialog();
    void WriteFileAssociation();
    void MakePlayerWindow();
    // The window's normal (restored) position; kept for later while it is maximised or minimised.
    void SetNormalPosition(const QRect& rect);
    void EndWhenPlayerWindowGone();

    St_PlayerPaths m_paths;
    QIcon m_icon;
    CLumapostplayer1 m_player;
    QWidget* m_playerWindow = nullptr;
    QString m_file;
    std::optional<QRect> m_pendingNormalPosition;
    bool m_ended = false;
};
