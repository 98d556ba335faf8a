#pragma once

#include <cstdint>

#include <QString>

#include "port/XmlDom.h"

// What the download part asks of the shell. The shell implements these on the UI thread and
// installs them; tests install recording fakes. Nothing here is called from another thread.

class CFileDnMan;
class IFileDnloadPage;
struct St_DownTaskInfo;

// The sliding toast, the message boxes and the download list page.
class IDownloadShell {
public:
    // The toast; an empty title shows the product name.
    virtual void ShowPopoDialog(const QString& title, const QString& text, std::uintptr_t param) = 0;
    // A message box with the OK button.
    virtual void MessageBoxOk(const QString& text) = 0;
    // A message box with OK and Cancel; true when the user chose OK.
    virtual bool MessageBoxOkCancel(const QString& text) = 0;
    // Creates the download list page (CFileDnloadDlg, dialog template 113) under parent; the page
    // deletes itself with its window. Null when the shell has none.
    virtual IFileDnloadPage* CreateDownloadDlg(void* parent, CFileDnMan* manager)
    {
        (void)parent;
        (void)manager;
        return nullptr;
    }

protected:
    ~IDownloadShell() = default;
};

// The download list page (CFileDnloadDlg) as the download manager keeps its rows current; the
// rows stand in the order of the task list.
class IFileDnloadPage {
public:
    virtual void AddTaskRow(const St_DownTaskInfo* task) = 0;
    // Every text of the task's row.
    virtual void UpdateRow(const St_DownTaskInfo* task) = 0;
    // The row at a list position (after the task's URL changed).
    virtual void UpdateRowAt(int index, const St_DownTaskInfo* task) = 0;
    virtual void UpdateStatus(const St_DownTaskInfo* task) = 0;
    virtual void UpdateProgress(const St_DownTaskInfo* task) = 0;
    // FindRow, then the list view's delete-item.
    virtual void DeleteTaskRow(const St_DownTaskInfo* task) = 0;

protected:
    ~IFileDnloadPage() = default;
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
