/*
 * Builds the about box on a grid. The icon spans two rows of the first column, with the product
 * lines and the version beside it, the notice below and an OK button at the bottom. The version
 * label reads ABOUT_VERSION_PREFIX followed by the version from GetClientVersionInfo. It carries
 * IDC_ABOUT_VERSION as its object name so it can be found by that id.
 */
#include "client/shell/app/AboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "client/core/FileHelper.h"
#include "client/shell/app/VXClientDlg.h"

// A QPointer turns null by itself when the dialog is destroyed. The destructor clears it only
// while it still points at that box, so a newer box stays recorded.
QPointer<CAboutDlg> g_pOpenAboutDlg;

namespace {

constexpr char16_t kProductLine[] = u"览讯通 数字报刊客户端";
constexpr char16_t kNotice[] = u"版权所有 (C) Norvale。保留所有权利。\n本程序受著作权法保护，未经许可不得复制或分发。";
constexpr int kIconSize = 32;

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf16(ABOUT_CAPTION));
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QString::fromLatin1(APP_ICON_RESOURCE)).pixmap(kIconSize, kIconSize));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(QString::fromUtf16(kProductLine), this), 0, 1, 1, 2);
    layout->addWidget(new QLabel(QString::fromUtf16(ABOUT_PRODUCT_LABEL), this), 1, 1);
    // OnInitDialog: the template's "1.0-" followed by the version.
    QString name;
    QString version;
    // Only version is used; name is filled but ignored.
    GetClientVersionInfo(name, version);
    m_version = new QLabel(QString::fromUtf16(ABOUT_VERSION_PREFIX) + version, this);
    m_version->setObjectName(QString::number(IDC_ABOUT_VERSION));
    layout->addWidget(m_version, 1, 2);
    layout->addWidget(new QLabel(QString::fromUtf16(kNotice), this), 2, 1, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 3, 0, 1, 3);
    g_pOpenAboutDlg = this;
}

CAboutDlg::~CAboutDlg()
{
    if (g_pOpenAboutDlg == this)
        g_pOpenAboutDlg = nullptr;
}
