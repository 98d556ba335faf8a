/*
 * Builds the open-file dialog by hand and returns one path or URL. The constructor places each
 * widget at its dialog-unit rectangle and wires them. Typing updates m_input and enables OK; OK
 * takes the typed text as the path, and Browse takes the file picked in a system file dialog, both
 * accepting the dialog. m_path is written only on those two accepting paths, so after Cancel it
 * keeps whatever it held before.
 */
#include "player/OpenFileDlg.h"

#include <QFileDialog>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "player/PlayerResource.h"
#include "port/DialogUnits.h"

namespace {

// Converts the table's four numbers (x, y, width, height) from dialog units to pixels for the
// given font.
QRect Place(const int (&units)[4], const QFont& font)
{
    return port::DialogUnitsToPixels(QRect(units[0], units[1], units[2], units[3]), font);
}

} // namespace

COpenFileDlg::COpenFileDlg(QWidget* parent) : QDialog(parent)
{
    // The font must be set first: every dialog-unit conversion below depends on font().
    setFont(QFont(QString::fromLatin1(IDD_OPENFILE_FONT), IDD_OPENFILE_FONT_POINTS));
    setWindowTitle(QString::fromUtf8(IDD_OPENFILE_CAPTION));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(port::DialogUnitsToPixels(QSize(IDD_OPENFILE_WIDTH_DLU, IDD_OPENFILE_HEIGHT_DLU), font()));

    auto* icon = new QLabel(this);
    const QRect iconRect = Place(IDD_OPENFILE_ICON_DLU, font());
    icon->setGeometry(iconRect);
    // The icon is drawn no larger than its label and no larger than 32 by 32 pixels.
    icon->setPixmap(QIcon(QString::fromLatin1(PLAYER_ICON_RESOURCE)).pixmap(iconRect.size().boundedTo(QSize(32, 32))));

    auto* prompt = new QLabel(QString::fromUtf8(IDS_OPENFILE_PROMPT), this);
    prompt->setGeometry(Place(IDD_OPENFILE_PROMPT_DLU, font()));
    prompt->setWordWrap(true);

    auto* label = new QLabel(QString::fromUtf8(IDS_OPENFILE_LABEL), this);
    label->setGeometry(Place(IDC_STATIC_OPEN_DLU, font()));

    m_edit = new QLineEdit(this);
    m_edit->setGeometry(Place(IDC_EDIT_INPUT_DLU, font()));
    // Gives the label's mnemonic the line edit as its target.
    label->setBuddy(m_edit);

    m_ok = new QPushButton(QString::fromUtf8(IDS_OK), this);
    m_ok->setGeometry(Place(IDOK_DLU, font()));
    m_ok->setDefault(true);
    // OK starts disabled and stays so until the edit has text.
    m_ok->setEnabled(false);

    auto* cancel = new QPushButton(QString::fromUtf8(IDS_CANCEL), this);
    cancel->setGeometry(Place(IDCANCEL_DLU, font()));

    m_browse = new QPushButton(QString::fromUtf8(IDS_BROWSE), this);
    m_browse->setGeometry(Place(IDC_BROWSE_DLU, font()));
    // Browse is not auto-default, so Enter keeps going to OK.
    m_browse->setAutoDefault(false);

    connect(m_edit, &QLineEdit::textChanged, this, &COpenFileDlg::OnEnChangeInput);
    connect(m_ok, &QPushButton::clicked, this, &COpenFileDlg::OnBnClickedOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &COpenFileDlg::OnBnClickedBrowse);
    m_edit->setFocus();
}

void COpenFileDlg::OnEnChangeInput()
{
    m_input = m_edit->text();
    // OK is enabled exactly when the text is non-empty.
    m_ok->setEnabled(!m_input.isEmpty());
}

void COpenFileDlg::OnBnClickedOk()
{
    m_input = m_edit->text();
    // Guards against empty text even though OK is disabled then.
    if (m_input.isEmpty())
        return;
    // Taken as typed: a URL is accepted.
    m_path = m_input;
    accept();
}

void COpenFileDlg::OnBnClickedBrowse()
{
    // The file dialog has no parent widget.
    QFileDialog dialog(nullptr);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QString::fromLatin1(OPENFILE_DEFAULT_SUFFIX));
    dialog.setNameFilters({QString::fromUtf8(OPENFILE_FILTER_ZQN), QString::fromLatin1(OPENFILE_FILTER_ALL)});
    // Cancelling the file dialog leaves m_path unchanged and this dialog open.
    if (dialog.exec() != Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    // The first selected file is taken; m_input and the edit are not updated.
    m_path = files.front();
    accept();
}
