#pragma once

// The modal "新建任务" page of the download list: six fields, checked and probed over HTTP
// before the dialog ends with IDOK.

#include <QString>

#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/lists/UrlProbe.h"

class CAddTaskDlg final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    explicit CAddTaskDlg(QWidget* parent, const St_ProbeTimeouts& timeouts = {});

    QString m_strPublName;
    QString m_strPublID;
    QString m_strPaperName;
    QString m_strPaperID;
    QString m_strPaperDate;
    QString m_strURL;

    // "NewOK".
    void OnCreate();
    // Enter in a field does not end the dialog: only "新 建" adds a task, after its checks.
    void OnOK() override {}

private:
    St_ProbeTimeouts m_timeouts;
};
