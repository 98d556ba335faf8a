#pragma once

// The task-properties page: a task's paper name, issue, sizes (read-only), local file and URL;
// modeless, several at once, each closes and deletes itself.

#include <QString>

#include "client/pages/DHtmlDialogEx.h"

class CFileDnMan;

class CHtmlTaskInfoDialog final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    CHtmlTaskInfoDialog(CFileDnMan* manager, QWidget* parent);

    QString m_strPaperName;
    QString m_strDate;
    QString m_strTotalSize;
    QString m_strCurrSize;
    QString m_strLocalPath;
    QString m_strURL;
    QString m_strOpenURL; // the URL the page was opened with: the task's key

    // "EditOK".
    void OnEditOK();
    void OnOK() override {}

protected:
    bool OnInitDialog() override;

private:
    CFileDnMan* m_pManager;
};

// Opens a properties page with the six texts, centred on the main window; the page.
CHtmlTaskInfoDialog* ShowInfoDialog(CFileDnMan* manager, const QString& paperName, const QString& date,
                                    const QString& totalSize, const QString& currentSize, const QString& localFile,
                                    const QString& url);
// The page of the task with that URL, filled from the task; null (no page) when there is none.
CHtmlTaskInfoDialog* ShowTaskInfoDialog(CFileDnMan* manager, const QString& url);
