/*
 * Shows the pages' modal boxes from one flag word, or hands them to the test hook, and maps the
 * clicked button back to an IDOK, IDCANCEL, IDYES or IDNO result.
 */
#include "client/pages/MessageBox.h"

#include <QMessageBox>

#include "client/pages/PagesDef.h"
#include "client/res/StringTable.h"

namespace {

MessageBoxHook& Hook()
{
    // A function-local static is built on first use, so SetMessageBoxHook works before any box has
    // been shown.
    static MessageBoxHook hook; // UI thread only
    return hook;
}

constexpr std::uint32_t IDS_PRODUCT_NAME = 103;

} // namespace

void SetMessageBoxHook(MessageBoxHook hook)
{
    Hook() = std::move(hook);
}

int PageMessageBox(QWidget* parent, const QString& text, const QString& caption, unsigned flags)
{
    const QString title = caption.isEmpty() ? LoadResString(IDS_PRODUCT_NAME) : caption;
    if (Hook())
        return Hook()(text, title, flags);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The icon sits in the high nibble. MB_YESNO | MB_ICONWARNING is 0x34, so 0x30 picks Warning
    // here and 0x4 below picks Yes/No. An unknown icon value shows no icon.
    switch (flags & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    // Texts carry names from servers and other processes: never markup.
    box.setTextFormat(Qt::PlainText);
    // Any button value other than the two listed, MB_OK included, gets a lone OK button and
    // answers IDOK.
    switch (flags & 0xF) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return IDOK;
    }
}

void ShowSettingsNotSaved(QWidget* parent, const QString& failures)
{
    PageMessageBox(parent, QString::fromUtf8(SETTINGS_NOT_SAVED_TEXT).arg(failures), {}, MB_OK | MB_ICONERROR);
}
