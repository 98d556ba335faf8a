/*
 * Shows the download tasks as a task strip above a table with one row per task; each row is
 * identified by the text of its URL cell. The manager pushes changes through AddTaskRow,
 * UpdateRowAt, UpdateStatus, UpdateProgressAt and DeleteTaskRow, and each finds its row by
 * comparing URLs. User input reaches eventFilter from the table and its viewport, then goes
 * through OnCommand to the task handlers, which call the manager with the URLs read from the rows.
 * Changes to the selection or to task states refresh the strip, which asks IsCommandEnabled again.
 */
#include "client/pages/lists/FileDnloadDlg.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>

#include "client/core/ClientConfig.h"
#include "client/core/FileHelper.h"
#include "client/download/DownloadDefs.h"
#include "client/download/FlDnMan.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageBackground.h"
#include "client/pages/PagesDef.h"
#include "client/pages/lists/AddTaskDlg.h"
#include "client/pages/lists/DTaskBrowerDlg.h"
#include "client/pages/lists/HtmlTaskInfoDialog.h"
#include "client/pages/lists/ListsDefs.h"
#include "client/pages/lists/PopupMenu.h"
#include "client/pages/lists/TaskCells.h"
#include "client/res/StringTable.h"

namespace {

int BorderHorizon()
{
    // Without a loaded configuration the borders are 0, and the list reaches the dialog's edges.
    return g_pClientConfig ? g_pClientConfig->BorderHorizon : 0;
}

int BorderVertical()
{
    return g_pClientConfig ? g_pClientConfig->BorderVertical : 0;
}

bool IsPausedOrFailed(std::int32_t state)
{
    // Paused and failed tasks are treated alike: both can be started and neither can be paused.
    return state == TASK_STATE_PAUSED || state == TASK_STATE_FAILED;
}

// A text's width in the font the column widths were made for.
int ReferenceWidth(const QString& text)
{
    // Characters below U+2E80 count as half width, and the rest as full width. For example, "Ab中"
    // counts as two half widths plus one full width.
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() < 0x2E80 ? TASK_LIST_HALF_WIDTH_PIXELS : TASK_LIST_FULL_WIDTH_PIXELS;
    return width;
}

// The width a cell of the list needs to show the text whole, as its items measure themselves,
// with the grid line.
int CellWidth(const QTableWidget& list, const QString& text)
{
    // The style measures the item as the table draws it, with its text margins included.
    QStyleOptionViewItem option;
    option.widget = &list;
    option.font = list.font();
    option.fontMetrics = QFontMetrics(list.font());
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    const QSize size = list.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &list);
    // One extra pixel is added for the grid line when the grid is shown.
    return size.width() + (list.showGrid() ? 1 : 0);
}

// The column's width grown as its sample texts and its header grow in the fonts they are drawn
// in, and at least as wide as its cells need for the sample texts.
int ColumnWidth(const St_TaskListColumn& column, const QString& header, const QTableWidget& list)
{
    // The scale is the largest ratio of a text's real advance to its reference width, over the
    // samples in the cell font and the header in the header font. It starts at 1, so columns only
    // grow. Example: column width 80, with a sample measured at 60 against a reference of 50,
    // gives a scale of 1.2 and a width of 96. If a sample's cell needs 100, the result is 100.
    const QFontMetrics cells(list.font());
    const QFontMetrics headers(list.horizontalHeader()->font());
    double scale = 1.0;
    int widest = 0;
    const auto grow = [&](const QString& text, const QFontMetrics& metrics) {
        // An empty text has a reference width of 0 and is skipped, which avoids dividing by zero.
        if (const int reference = ReferenceWidth(text); reference > 0)
            scale = std::max(scale, double(metrics.horizontalAdvance(text)) / reference);
    };
    for (const std::u16string_view sample : column.samples) {
        const QString text = QString::fromUtf16(sample.data(), qsizetype(sample.size()));
        grow(text, cells);
        if (!text.isEmpty())
            widest = std::max(widest, CellWidth(list, text));
    }
    grow(header, headers);
    return std::max(int(std::ceil(column.width * scale)), widest);
}

} // namespace

CFileDnloadDlg::CFileDnloadDlg(QWidget* parent, CFileDnMan* manager)
    : QDialog(parent, Qt::Widget)
    , m_pManager(manager)
{
    // OnInitDialog: the strip on top, then the list with its eleven columns.
    m_strip = new CDTaskBrowerDlg(this);
    m_strip->SetOwner(this);
    // With no configuration the strip starts at height 0. OnSize keeps whatever height the strip
    // has here.
    const int stripHeight = g_pClientConfig ? g_pClientConfig->SubNavigateHeight : 0;
    m_strip->setGeometry(0, 0, width(), stripHeight);
    m_strip->Create();
    m_strip->show();

    // The table starts with no rows; rows exist only for tasks that AddTaskRow has appended.
    m_list = new QTableWidget(0, TASK_LIST_COLUMNS, this);
    m_list->setObjectName(QString::number(IDC_TASK_LIST));
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sorting stays off, so rows keep the order in which they were appended.
    m_list->setSortingEnabled(false);
    // Cells are read-only; their texts only change through SetCell.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < TASK_LIST_COLUMNS; ++c) {
        const QString header = LoadResString(TASK_LIST_COLUMN_TABLE[c].stringId);
        m_list->setHorizontalHeaderItem(c, new QTableWidgetItem(header));
        m_list->setColumnWidth(c, ColumnWidth(TASK_LIST_COLUMN_TABLE[c], header, *m_list));
    }
    // Mouse events arrive at the viewport and key presses at the table itself, so both need the
    // filter.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    // Every change of selection re-evaluates the strip's links.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateStripButtons(); });
}

CFileDnloadDlg::~CFileDnloadDlg()
{
    // The manager's back pointer is cleared only while it still points at this dialog; another
    // registered dialog is left alone.
    if (m_pManager && m_pManager->DownloadDlg() == this)
        m_pManager->SetDownloadDlg(nullptr);
}

// ---- rows -----------------------------------------------------------------------------------

void CFileDnloadDlg::SetCell(int row, int column, const QString& text)
{
    QTableWidgetItem* item = m_list->item(row, column);
    if (!item) {
        m_list->setItem(row, column, new QTableWidgetItem(text));
        return;
    }
    // A cell is rewritten only when its text changes, so repeated progress updates with the same
    // values leave the item untouched.
    if (item->text() != text)
        item->setText(text);
}

QString CFileDnloadDlg::Cell(int row, int column) const
{
    const QTableWidgetItem* item = m_list->item(row, column);
    // A missing item reads as an empty string.
    return item ? item->text() : QString();
}

int CFileDnloadDlg::FindRow(const QString& url) const
{
    // A linear scan that returns the first row whose URL cell matches exactly; with duplicate
    // URLs, later rows are never found. Returns -1 when no row matches.
    for (int row = 0; row < m_list->rowCount(); ++row)
        if (Cell(row, COL_URL) == url)
            return row;
    return -1;
}

void CFileDnloadDlg::AddTaskRow(const St_DownTaskInfo* task)
{
    if (!task)
        return;
    const int row = m_list->rowCount();
    m_list->insertRow(row);
    // Every column gets an empty item first, so the updates below and later SetCell calls find
    // items in place.
    for (int c = 0; c < TASK_LIST_COLUMNS; ++c)
        m_list->setItem(row, c, new QTableWidgetItem());
    UpdateRowAt(row, task);
    UpdateProgressAt(row, task);
    UpdateStripButtons();
}

void CFileDnloadDlg::UpdateRowAt(int index, const St_DownTaskInfo* task)
{
    if (!task)
        return;
    // An index below 0 means the row is looked up by the task's URL. An index past the last row,
    // or a URL not found, changes nothing.
    const int row = index < 0 ? FindRow(task->strURL) : index;
    if (row < 0 || row >= m_list->rowCount())
        return;
    QString fileName;
    GetFileNamePart(task->strLocalFile, fileName);
    SetCell(row, COL_STATE, GetTaskStateText(task->nState));
    SetCell(row, COL_PAPER_NAME, task->strPaperName);
    SetCell(row, COL_DATE, task->strDate);
    SetCell(row, COL_FILE_NAME, fileName);
    SetCell(row, COL_URL, task->strURL);
    SetCell(row, COL_LOCAL_FILE, task->strLocalFile);
}

void CFileDnloadDlg::UpdateStatus(const St_DownTaskInfo* task)
{
    if (!task)
        return;
    // Only the state cell changes here. The strip is refreshed because starting and pausing depend
    // on the state.
    const int row = FindRow(task->strURL);
    if (row < 0)
        return;
    SetCell(row, COL_STATE, GetTaskStateText(task->nState));
    UpdateStripButtons();
}

void CFileDnloadDlg::UpdateProgressAt(int row, const St_DownTaskInfo* task)
{
    if (!task)
        return;
    if (row < 0)
        row = FindRow(task->strURL);
    if (row < 0 || row >= m_list->rowCount())
        return;
    // The progress cells start at COL_SIZE and lie side by side. Their current texts go to
    // MakeProgressCells along with the sizes.
    ProgressCells shown;
    for (int i = 0; i < int(shown.size()); ++i)
        shown[i] = Cell(row, COL_SIZE + i);
    IFileDnLoader* loader = task->pControl ? task->pControl->GetLoader() : nullptr;
    const St_LoaderStatus status = QueryLoaderStatus(loader);
    // Without a loader, the status pointer passed on is null.
    const ProgressCells cells = MakeProgressCells(task->dwTotalSize, task->dwCurrentSize, loader ? &status : nullptr, shown);
    for (int i = 0; i < int(cells.size()); ++i)
        SetCell(row, COL_SIZE + i, cells[i]);
}

void CFileDnloadDlg::DeleteTaskRow(const St_DownTaskInfo* task)
{
    if (!task)
        return;
    const int row = FindRow(task->strURL);
    if (row >= 0)
        m_list->removeRow(row);
    // The strip is refreshed even when no row matched.
    UpdateStripButtons();
}

// ---- selection ------------------------------------------------------------------------------

std::vector<int> CFileDnloadDlg::SelectedRows() const
{
    // The selection holds one index per selected cell, so two selected rows across all columns
    // give many indexes. The set reduces them to the two row numbers in ascending order.
    std::set<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

std::vector<QString> CFileDnloadDlg::SelectedUrls() const
{
    std::vector<QString> urls;
    for (int row : SelectedRows())
        urls.push_back(Cell(row, COL_URL));
    return urls;
}

bool CFileDnloadDlg::IsCommandEnabled(int command) const
{
    const std::vector<int> rows = SelectedRows();
    switch (command) {
    case TASK_CMD_START:
    case TASK_CMD_PAUSE:
        for (int row : rows) {
            // Rows whose task the manager no longer finds are skipped.
            const St_DownTaskInfo* task = m_pManager ? m_pManager->FindTask(Cell(row, COL_URL)) : nullptr;
            if (!task)
                continue;
            const bool paused = IsPausedOrFailed(task->nState);
            // Start is enabled when any selected task is paused or failed. Pause is enabled when
            // any selected task is downloading or waiting. With an empty selection both are false.
            if (command == TASK_CMD_START ? paused
                                          : (task->nState == TASK_STATE_DOWNLOADING || task->nState == TASK_STATE_WAITING))
                return true;
        }
        return false;
    case TASK_CMD_DELETE:
        // Delete also counts the last clicked row, even when nothing is selected.
        return m_nCurRow >= 0 || !rows.empty();
    case TASK_CMD_PROPERTIES:
        // Properties needs exactly one selected row.
        return rows.size() == 1;
    default:
        return false;
    }
}

void CFileDnloadDlg::UpdateStripButtons()
{
    if (m_strip)
        m_strip->UpdateButtons();
}

// ---- mouse and keys -------------------------------------------------------------------------

void CFileDnloadDlg::OnListClick(int row)
{
    // A click below the last row gives -1, because the invalid index's row is -1.
    m_nCurRow = row;
    UpdateStripButtons();
}

void CFileDnloadDlg::OnListDblClick(int row)
{
    if (row >= 0 && m_pManager) {
        m_nCurRow = row;
        const QString url = Cell(row, COL_URL);
        // The task and its row are read again after the toggle, since the toggle may change both.
        m_pManager->ToggleTask(url);
        const St_DownTaskInfo* task = m_pManager->FindTask(url);
        const int now = FindRow(url);
        // A task that is now paused or failed has its speed and remaining-time cells blanked.
        if (task && now >= 0 && IsPausedOrFailed(task->nState)) {
            SetCell(now, COL_SPEED, {});
            SetCell(now, COL_REMAINING, {});
        }
    }
    UpdateStripButtons();
}

void CFileDnloadDlg::OnListRClick(int row, const QPoint& screenPos)
{
    m_nCurRow = row;
    UpdateStripButtons();

    QMenu menu(this);
    menu.setTitle(QString::fromUtf16(TASK_MENU_TITLE));
    QAction* start = AddMenuCommand(menu, QStringLiteral("开始(&S)"), ID_TASK_START);
    QAction* pause = AddMenuCommand(menu, QStringLiteral("暂停(&P)"), ID_TASK_PAUSE);
    QAction* startAll = AddMenuCommand(menu, QStringLiteral("全部开始(&A)"), ID_TASK_START_ALL);
    QAction* pauseAll = AddMenuCommand(menu, QStringLiteral("全部暂停(&U)"), ID_TASK_PAUSE_ALL);
    menu.addSeparator();
    QAction* remove = AddMenuCommand(menu, QStringLiteral("删除(&T)"), ID_TASK_DELETE);
    menu.addSeparator();
    QAction* properties = AddMenuCommand(menu, QStringLiteral("属性(&C)"), ID_TASK_PROPERTIES);
    // Start and pause begin disabled and are enabled below by the states of the selected tasks.
    start->setEnabled(false);
    pause->setEnabled(false);
    // Without a clicked row, delete, properties and both "all" commands are off. The next check
    // turns the "all" commands back on whenever the list has rows.
    if (m_nCurRow < 0) {
        remove->setEnabled(false);
        properties->setEnabled(false);
        startAll->setEnabled(false);
        pauseAll->setEnabled(false);
    }
    const std::vector<int> rows = SelectedRows();
    // Properties works on one row only.
    if (rows.size() > 1)
        properties->setEnabled(false);
    if (m_list->rowCount() > 0) {
        startAll->setEnabled(true);
        pauseAll->setEnabled(true);
    }
    for (int r : rows) {
        const St_DownTaskInfo* task = m_pManager ? m_pManager->FindTask(Cell(r, COL_URL)) : nullptr;
        if (!task)
            continue;
        if (IsPausedOrFailed(task->nState))
            start->setEnabled(true);
        else
            pause->setEnabled(true);
    }
    // The guard skips the command if the dialog was destroyed while the menu was open. A chosen
    // action must also still be enabled.
    QPointer<CFileDnloadDlg> self(this);
    QAction* chosen = RunPopupMenu(menu, screenPos);
    if (self && chosen && chosen->isEnabled())
        OnCommand(chosen->data().toInt());
}

bool CFileDnloadDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The release is not consumed, so the table still handles it.
            if (mouse->button() == Qt::LeftButton)
                OnListClick(m_list->indexAt(mouse->position().toPoint()).row());
            break;
        }
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                OnListDblClick(m_list->indexAt(mouse->position().toPoint()).row());
                // A double-click is consumed, so the table does not act on it as well.
                return true;
            }
            break;
        }
        case QEvent::ContextMenu: {
            auto* menu = static_cast<QContextMenuEvent*>(event);
            // The event arrives at the viewport, so its position maps straight to a row.
            OnListRClick(m_list->indexAt(menu->pos()).row(), menu->globalPos());
            return true;
        }
        default:
            break;
        }
    } else if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Accelerator 151: the Delete key without modifiers.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            OnCommand(ID_TASK_DELETE);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- commands -------------------------------------------------------------------------------

void CFileDnloadDlg::OnCommand(int id)
{
    // Ids not listed here are ignored.
    switch (id) {
    case ID_TASK_START: OnTaskStart(); break;
    case ID_TASK_PAUSE: OnTaskPause(); break;
    case ID_TASK_START_ALL: OnTaskStartAll(); break;
    case ID_TASK_PAUSE_ALL: OnTaskPauseAll(); break;
    case ID_TASK_DELETE: OnTaskDelete(); break;
    case ID_TASK_PROPERTIES: OnTaskProperties(); break;
    default: break;
    }
}

void CFileDnloadDlg::OnTaskStart()
{
    // Each selected URL is resumed; rows without a task are passed on to the manager as they are.
    if (m_pManager)
        for (const QString& url : SelectedUrls())
            m_pManager->ResumeTask(url);
    UpdateStripButtons();
}

void CFileDnloadDlg::OnTaskPause()
{
    if (!m_pManager)
        return;
    // The guard lets the loop stop if the dialog is destroyed while a warning box is open.
    QPointer<CFileDnloadDlg> self(this);
    bool told = false;
    // The selection is read once: rows may change inside the box.
    for (const QString& url : SelectedUrls()) {
        if (!m_pManager->FindTask(url))
            continue;
        // Tasks for which IsTaskIdle is false are not paused. The first of them shows one warning,
        // and later ones pass silently.
        if (m_pManager->IsTaskIdle(url)) {
            m_pManager->PauseTaskByUrl(url, true);
            // The row is looked up again by URL, since pausing may have moved it.
            const int row = FindRow(url);
            if (row >= 0) {
                SetCell(row, COL_SPEED, {});
                SetCell(row, COL_REMAINING, {});
            }
        } else if (!told) {
            told = true;
            QString text;
            LoadFormattedString(text, IDS_TASK_PLAYING, QString::fromUtf16(TASK_OP_PAUSE));
            PageMessageBox(this, text, {}, MB_OK | MB_ICONWARNING);
            if (!self)
                return;
        }
    }
    UpdateStripButtons();
}

std::vector<QString> CFileDnloadDlg::AllUrls() const
{
    std::vector<QString> urls;
    for (int row = 0; row < m_list->rowCount(); ++row)
        urls.push_back(Cell(row, COL_URL));
    return urls;
}

void CFileDnloadDlg::OnTaskStartAll()
{
    if (m_pManager)
        for (const QString& url : AllUrls())
            m_pManager->ResumeTask(url);
    UpdateStripButtons();
}

void CFileDnloadDlg::OnTaskPauseAll()
{
    // Unlike OnTaskPause, tasks that are not idle are skipped without a warning, and no cells are
    // blanked.
    if (m_pManager)
        for (const QString& url : AllUrls())
            if (m_pManager->FindTask(url) && m_pManager->IsTaskIdle(url))
                m_pManager->PauseTaskByUrl(url, false);
    UpdateStripButtons();
}

void CFileDnloadDlg::OnTaskDelete()
{
    if (!m_pManager)
        return;
    QPointer<CFileDnloadDlg> self(this);
    // The confirmation is asked only when rows are selected. Without a selection the loop does
    // nothing, but the reselection and saving below still run.
    if (!SelectedRows().empty()) {
        const int answer = PageMessageBox(this, LoadResString(IDS_DELETE_TASK_CONFIRM), {}, MB_OKCANCEL | MB_ICONQUESTION);
        if (!self || answer != IDOK)
            return;
    }
    // Snapshot after the box: rows may have gone while it was open.
    bool told = false;
    for (const QString& url : SelectedUrls()) {
        if (!m_pManager->FindTask(url))
            continue;
        // Idle tasks are paused before they are finished; tasks that are not idle stay, with one
        // warning for the first of them.
        if (m_pManager->IsTaskIdle(url)) {
            m_pManager->PauseTaskByUrl(url, true);
            m_pManager->FinishTask(url, false);
        } else if (!told) {
            told = true;
            QString text;
            LoadFormattedString(text, IDS_TASK_PLAYING, QString::fromUtf16(TASK_OP_DELETE));
            PageMessageBox(this, text, {}, MB_OK | MB_ICONWARNING);
            if (!self)
                return;
        }
    }
    // After a delete, the first row becomes both the clicked and the selected row. An empty list
    // leaves m_nCurRow at -1, which turns delete and properties off.
    m_nCurRow = -1;
    if (m_list->rowCount() > 0) {
        m_nCurRow = 0;
        m_list->clearSelection();
        m_list->selectRow(0);
        m_list->setCurrentCell(0, 0);
    }
    // The task list is saved after every delete pass, even when nothing was removed.
    m_pManager->SaveTasks();
    UpdateStripButtons();
}

void CFileDnloadDlg::OnTaskProperties()
{
    // Properties uses the last clicked row, not the selection. A row index that no longer exists
    // does nothing.
    if (m_nCurRow < 0 || m_nCurRow >= m_list->rowCount())
        return;
    const int row = m_nCurRow;
    // The values come from the row's cell texts as shown, not from the task itself.
    ShowInfoDialog(m_pManager, Cell(row, COL_PAPER_NAME), Cell(row, COL_DATE), Cell(row, COL_SIZE),
                   Cell(row, COL_PROGRESS), Cell(row, COL_LOCAL_FILE), Cell(row, COL_URL));
}

void CFileDnloadDlg::OnAddTask()
{
    QPointer<CFileDnloadDlg> self(this);
    CAddTaskDlg dialog(this);
    // The dialog lives on the stack. The guard stops if this list was destroyed while the dialog
    // was open.
    if (dialog.DoModal() != IDOK || !self || !m_pManager)
        return;
    // The task is only handed to the manager here; its row appears when AddTaskRow is called.
    m_pManager->AddTask(dialog.m_strPublName, dialog.m_strPublID, dialog.m_strPaperName, dialog.m_strPaperID,
                        dialog.m_strPaperDate, dialog.m_strURL, QString());
}

// ---- painting and layout --------------------------------------------------------------------

void CFileDnloadDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintPageBackground(*this, painter);
}

void CFileDnloadDlg::resizeEvent(QResizeEvent* event)
{
    // The base class handles the resize first, then the children are laid out.
    QDialog::resizeEvent(event);
    OnSize();
}

void CFileDnloadDlg::OnSize()
{
    // Before the strip exists there is nothing to lay out.
    if (!m_strip)
        return;
    const QRect client = rect();
    const int bh = BorderHorizon();
    const int bv = BorderVertical();
    const int stripHeight = m_strip->height();
    m_strip->setGeometry(client.left(), client.top(), client.width(), stripHeight);
    const int stripBottom = client.top() + stripHeight;
    const int right = client.left() + client.width(); // exclusive, as a window rectangle
    const int bottom = client.top() + client.height();
    const int listLeft = client.left() + bh;
    // The strip keeps its own height and spans the full width. The list sits below it, inset by bh
    // on the left and right and by bv at the bottom. Example: a 400 by 300 client area with bh and
    // bv of 5 and a strip of 30 gives a list at (5,30) of 390 by 265. When the width is at most
    // 2*bh, the right inset is dropped.
    const int listRight = right > client.left() + 2 * bh ? right - bh : right;
    if (m_list) {
        // When the height is at most bv, the list's bottom falls to the strip's bottom and the
        // list gets no height.
        const int listBottom = bottom > client.top() + bv ? bottom - bv : stripBottom;
        m_list->setGeometry(listLeft, stripBottom, listRight - listLeft, listBottom - stripBottom);
    }
}
