/*
 * Implements a player control that only shows text about what it was given. Buttons and window
 * shortcuts, built from one table, emit PlayerCommand. SetFileUrl records a description of its
 * input and, when that input counts as opened, emits two notifications on a zero timer so they
 * arrive after the setter has returned. Setting the mode or the file also appends a line to an
 * optional log file.
 */
#include "player/standin/StandinPlayerControl.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr char kLogVariable[] = "ZQN_STANDIN_PLAYER_LOG";

} // namespace

CStandinPlayerControl::CStandinPlayerControl(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x20, 0x3a, 0x5c));
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Stand-in player control"), this);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    m_state = new QLabel(this);
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_state->setWordWrap(true);
    layout->addWidget(m_state, 1, Qt::AlignTop);

    auto* buttons = new QHBoxLayout;
    // Each row gives a button label, the command name and argument it emits, and its key. The two
    // maximise rows differ only by the argument "1" or "0".
    const struct {
        const char* text;
        const char* name;
        const char* argument;
        QKeySequence key;
    } commands[] = {
        {"Maximize", PLAYER_COMMAND_MAXIMIZE, "1", QKeySequence(Qt::Key_F11)},
        {"Restore", PLAYER_COMMAND_MAXIMIZE, "0", QKeySequence(Qt::Key_F12)},
        {"Minimize", PLAYER_COMMAND_MINIMIZE, "", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"Quit", PLAYER_COMMAND_QUIT, "", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    buttons->addStretch(1);
    for (const auto& command : commands) {
        const QString name = QString::fromLatin1(command.name);
        const QString argument = QString::fromLatin1(command.argument);
        auto* button = new QPushButton(QString::fromLatin1(command.text), this);
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
        // Name and argument are captured by value, so each lambda keeps its own row's strings
        // after the loop moves on.
        const auto fire = [this, name, argument] { emit PlayerCommand(name, argument); };
        connect(button, &QPushButton::clicked, this, fire);
        auto* shortcut = new QShortcut(command.key, this);
        // WindowShortcut makes the keys work anywhere in the control's top-level window, and once
        // the host detaches the control, that window is the control itself.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, fire);
    }
    layout->addLayout(buttons);
    ShowState();
}

void CStandinPlayerControl::SetMode(int mode)
{
    m_mode = mode;
    Log(QStringLiteral("Mode=%1").arg(mode));
    ShowState();
}

void CStandinPlayerControl::SetFileUrl(const QString& fileUrl)
{
    m_fileUrl = fileUrl;
    Log(QStringLiteral("FileUrl=") + fileUrl);
    bool opened = false;
    // Any text containing "://" counts as a URL and is accepted without a check; anything else
    // must be a readable regular file.
    if (fileUrl.contains(QStringLiteral("://"))) {
        m_opened = QStringLiteral("URL: ") + fileUrl;
        opened = true;
    } else {
        const QFileInfo info(fileUrl);
        if (info.isFile() && info.isReadable()) {
            m_opened = QStringLiteral("File: %1\nSize: %2 bytes").arg(info.fileName(), QLocale::c().toString(info.size()));
            opened = true;
        } else {
            m_opened = QStringLiteral("Cannot open: ") + fileUrl;
        }
    }
    ShowState();
    // A failed open sends no notification, so the host neither resizes nor maximises anything for
    // it.
    if (!opened)
        return;
    // Opening finishes later, as it would for a real file.
    QTimer::singleShot(0, this, [this] {
        // Canvas size is sent first, so the host sets the window's normal rectangle before the
        // second notification maximises it.
        emit PlayerNotify(QString::fromLatin1(PLAYER_NOTIFY_CANVAS_SIZE_CHANGED), QString());
        emit PlayerNotify(QString::fromLatin1(PLAYER_NOTIFY_OPEN_COMPLETED), QString());
    });
}

void CStandinPlayerControl::ShowState()
{
    m_state->setText(QStringLiteral("%1\nMode: %2\nCanvas: %3 x %4\n\n"
                                    "F11 maximise, F12 restore, Ctrl+M minimise, Ctrl+Q quit")
                         .arg(m_opened.isEmpty() ? QStringLiteral("Nothing opened") : m_opened)
                         .arg(m_mode)
                         .arg(m_canvasWidth)
                         .arg(m_canvasHeight));
}

void CStandinPlayerControl::Log(const QString& line)
{
    // The variable is read on every call, so a test can set or clear it while running; an unset or
    // empty value logs nothing.
    const QString path = qEnvironmentVariable(kLogVariable);
    if (path.isEmpty())
        return;
    QFile file(path);
    // Each line is appended at the end of the file. A file that cannot be opened is skipped
    // without any report.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + u'\n').toUtf8());
}
