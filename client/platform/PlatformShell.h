#pragma once

#include <cstdint>

#include <QString>

// What the platform needs of the client's shell, its script object and its download manager.
// The shell, CLumapostActivex and CFileDnMan implement these; tests record the calls.

// The shell: toasts, the main window's caption and page. UI thread only.
class IPlatformShell {
public:
    // The sliding toast (ShowPopoDialog): an empty title shows the product name.
    virtual void ShowPopoDialog(const QString& title, const QString& text, std::intptr_t param) = 0;
    virtual void SetMainTitle(const QString& title) = 0;
    // Selects the main window's current module page again (CVXClientDlg::SelectPage); nothing
    // while there is no main window.
    virtual void ReselectCurrentPage() = 0;

protected:
    virtual ~IPlatformShell() = default;
};

// A page-script function told of login-state changes (set through OnUserStateChange of the
// pages' script object). UI thread only.
class IUserStateCallback {
public:
    virtual ~IUserStateCallback() = default;
    // Calls the function with (state, description); false when it could not (its page has gone).
    virtual bool Invoke(std::uint32_t state, const QString& description) = 0;
};

// The part of the pages' script object (ILumapostActivex) that the platform calls.
class ILumapostActivex {
public:
    // CFileDnMan::AddTask with the seven texts; its result.
    virtual int AddTask(const QString& publisherName, const QString& publisherId, const QString& paperName,
                        const QString& paperId, const QString& date, const QString& url,
                        const QString& previewUrl) = 0;

protected:
    virtual ~ILumapostActivex() = default;
};

// The download manager's task fields (CFileDnMan::SetTaskInfo): 0 when a task has the URL (its
// descriptive fields are updated from the task item XML), 1 otherwise.
class ITaskInfoSink {
public:
    virtual int SetTaskInfo(const QString& url, const QString& itemXml) = 0;

protected:
    virtual ~ITaskInfoSink() = default;
};
