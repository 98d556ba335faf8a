#pragma once

#include <cstdint>

#include <QString>

#include "port/XmlDom.h"

// What the download part asks of the shell. The shell implements these on the UI thread and
// installs them; tests install recording fakes. Nothing here is called from another thread.

// The sliding toast and the message boxes.
class IDownloadShell {
public:
    // The toast; an empty title shows the product name.
    virtual void ShowPopoDialog(const QString& title, const QString& text, std::uintptr_t param) = 0;
    // A message box with the OK button.
    virtual void MessageBoxOk(const QString& text) = 0;
    // A message box with OK and Cancel; true when the user chose OK.
    virtual bool MessageBoxOkCancel(const QString& text) = 0;

protected:
    ~IDownloadShell() = default;
};

// The library page (CLocalPaperDlg) as the library keeps it current.
class ILocalPaperPage {
public:
    // A paper or one of its issues changed, or the paper is new.
    virtual void UpdatePaperItem(const port::XmlNode& paper) = 0;
    // The paper element was removed from the library.
    virtual void RemovePaperItem(const port::XmlNode& paper) = 0;

protected:
    ~ILocalPaperPage() = default;
};

// The installed shell, or null (before the shell starts and in tests without one: toasts
// are dropped, OK boxes traced, and OK/Cancel boxes answer Cancel).
void SetDownloadShell(IDownloadShell* shell);
IDownloadShell* GetDownloadShell();
