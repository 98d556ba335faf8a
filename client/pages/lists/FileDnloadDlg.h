#pragma once

// The download list page (module page 2): one row per task of the download manager, keyed by
// the task's URL, under the HTML task strip. The manager keeps the rows current; the page turns
// clicks, its context menu, the Delete key and the strip's links into calls of the manager.
// UI thread only.

#include <vector>

#include <QDialog>
#include <QString>

#include "client/download/DownloadShell.h"

class CDTaskBrowerDlg;
class CFileDnMan;
class QTableWidget;

class CFileDnloadDlg final : public QDialog, public IFileDnloadPage {
    Q_OBJECT
public:
    CFileDnloadDlg(QWidget* parent, CFileDnMan* manager);
    // Leaves the manager without a page.
    ~CFileDnloadDlg() override;

    // IFileDnloadPage
    void AddTaskRow(const St_DownTaskInfo* task) override;
    void UpdateRow(const St_DownTaskInfo* task) override { UpdateRowAt(-1, task); }
    void UpdateRowAt(int index, const St_DownTaskInfo* task) override;
    void UpdateStatus(const St_DownTaskInfo* task) override;
    void UpdateProgress(const St_DownTaskInfo* task) override { UpdateProgressAt(-1, task); }
    void DeleteTaskRow(const St_DownTaskInfo* task) override;

    // The first row whose URL column equals url exactly; -1 when none.
    int FindRow(const QString& url) const;
    void UpdateProgressAt(int row, const St_DownTaskInfo* task);
    // 0 start, 1 pause, 2 delete, 3 properties.
    bool IsCommandEnabled(int command) const;

    // Commands (menu 134, the Delete key and the strip).
    void OnCommand(int id);
    void OnTaskStart();
    void OnTaskPause();
    void OnTaskStartAll();
    void OnTaskPauseAll();
    void OnTaskDelete();
    void OnTaskProperties();
    void OnAddTask();

    // Mouse on the list (row -1: empty space).
    void OnListClick(int row);
    void OnListDblClick(int row);
    void OnListRClick(int row, const QPoint& screenPos);

    QTableWidget* List() const { return m_list; }
    CDTaskBrowerDlg* Strip() const { return m_strip; }
    int CurrentRow() const { return m_nCurRow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override {}
    void reject() override {}

private:
    void OnSize();
    void SetCell(int row, int column, const QString& text);
    QString Cell(int row, int column) const;
    // The URLs of the selected rows, top to bottom, read now.
    std::vector<QString> SelectedUrls() const;
    std::vector<QString> AllUrls() const;
    std::vector<int> SelectedRows() const;
    void UpdateStripButtons();

    QTableWidget* m_list = nullptr;
    int m_nCurRow = -1;
    CFileDnMan* m_pManager;
    CDTaskBrowerDlg* m_strip = nullptr;
};
