/*
 * Asks whether to exit and keeps the "do not ask again" choice in the profile value ConfirmClose.
 * DoModal first loads the box through OnInitDialog, then maps the dialog's result to IDOK or
 * IDCANCEL. accept writes the box back before closing; reject is not overridden and writes
 * nothing.
 */
#include "client/pages/lists/ExitDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PagesDef.h"
#include "client/pages/lists/ListsDefs.h"
#include "client/res/Resource.h"
#include "port/Registry.h"

namespace {

QString ProfileKey()
{
    return QString::fromLatin1(CLIENT_PROFILE_KEY);
}

} // namespace

CExitDlg::CExitDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(EXIT_CAPTION));
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap(SkinResourcePath(IDB_EXIT_PICTURE)));
    auto* question = new QLabel(QString::fromUtf16(EXIT_QUESTION), this);
    m_noAsk = new QCheckBox(QString::fromUtf16(EXIT_NOASK_TEXT), this);
    // The box's object name is its control id written in decimal.
    m_noAsk->setObjectName(QString::number(IDC_EXIT_NOASK));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QString::fromUtf16(EXIT_OK_TEXT), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QString::fromUtf16(EXIT_CANCEL_TEXT), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CExitDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CExitDlg::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addWidget(question, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_noAsk);
    layout->addWidget(buttons);
}

void CExitDlg::OnInitDialog()
{
    // A missing value reads as 1, so the box starts checked; any nonzero value checks it.
    m_noAsk->setChecked(port::GetProfileInt(ProfileKey(), {}, QString::fromLatin1(PROFILE_CONFIRM_CLOSE), 1) != 0);
}

int CExitDlg::DoModal()
{
    OnInitDialog();
    // Every result other than Accepted, closing the window included, becomes IDCANCEL.
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CExitDlg::accept()
{
    // If the write fails, a message names the profile file that could not be written, and the
    // dialog still closes as accepted.
    if (!port::WriteProfileInt(ProfileKey(), {}, QString::fromLatin1(PROFILE_CONFIRM_CLOSE), m_noAsk->isChecked() ? 1 : 0))
        ShowSettingsNotSaved(this, DescribeWriteFailure(port::RegistryKey(ProfileKey()).FileName()));
    QDialog::accept();
}
