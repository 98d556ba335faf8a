/*
 * Shows the local paper library as a tree beside an HTML browser page: a root item, then one item
 * per paper node of the library document, labelled with its name and unread/total issue counts.
 * Selecting a paper has the library transform it into the browser's file, which is then shown; an
 * empty page is shown when that fails. FillTree rebuilds the whole tree, while UpdatePaperItem and
 * RemovePaperItem change one paper's item. The m_rebuilding flag keeps the selection handler quiet
 * while items are being deleted. Right-clicks and the Delete key become commands that delete a
 * paper or ask the platform for its issues.
 */
#include "client/pages/lists/LocalPaperDlg.h"

#include <ctime>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTreeWidget>

#include "client/core/ClientConfig.h"
#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/download/DownloadDefs.h"
#include "client/download/LocalPaperLibrary.h"
#include "client/pages/DialogUnits.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageBackground.h"
#include "client/pages/PagesDef.h"
#include "client/pages/lists/ListsDefs.h"
#include "client/pages/lists/PaperBrowerDlg.h"
#include "client/pages/lists/PopupMenu.h"
#include "client/res/Resource.h"
#include "client/res/StringTable.h"
#include "port/Format.h"

namespace {

// Carries its record (kind and paper node), so the record is freed together with the item.
class CPaperTreeItem final : public QTreeWidgetItem {
public:
    explicit CPaperTreeItem(St_PaperTreeItem record)
        : m_record(std::move(record))
    {
    }
    St_PaperTreeItem m_record;
};

// A selected item shows the second image.
QIcon TreeIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap(SkinResourcePath(IDI_PAPER_TREE)), QIcon::Normal);
    icon.addPixmap(QPixmap(SkinResourcePath(IDI_PAPER_TREE_SELECTED)), QIcon::Selected);
    return icon;
}

QString PaperName(const port::XmlNode& paper)
{
    // A null node or a missing paperName gives an empty name.
    return paper ? GetXPathTextDef(paper, u"paperName", QString()) : QString();
}

// "%Y-%m-%d %H:%M:%S" of a point in local time.
QString LocalTimeText(std::int64_t seconds, const QString& format)
{
    // Returns empty when localtime_r fails, or when strftime's result does not fit the 64-byte
    // buffer (it then returns 0).
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return {};
    char buffer[64] = {};
    const QByteArray pattern = format.toUtf8();
    const std::size_t n = std::strftime(buffer, sizeof buffer, pattern.constData(), &local);
    return QString::fromUtf8(buffer, qsizetype(n));
}

} // namespace

CLocalPaperDlg::CLocalPaperDlg(QWidget* parent, CLocalPaperLibrary* library, St_LocalPaperDlgLinks links)
    : QDialog(parent, Qt::Widget)
    , m_pLibrary(library)
    , m_links(std::move(links))
{
    // An empty path falls back to GetBrowerPagePath, so m_links.browerPath always names the file
    // the browser shows.
    if (m_links.browerPath.isEmpty())
        m_links.browerPath = GetBrowerPagePath();

    // OnInitDialog: the tree (its width from the template), the browser, the images, the papers.
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QString::number(IDC_PAPER_TREE));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setIconSize(QSize(16, 16));
    // Only the width is fixed here (155 dialog units); OnSize keeps it and sets the height.
    m_tree->resize(DialogUnitsToPixels(QSize(PAPER_TREE_WIDTH_DLU, 1)).width(), m_tree->height());
    // The viewport gets the context-menu events and the tree gets the key presses, so both need
    // the filter.
    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // Skipped while items are being deleted, when Qt moves the current item as a side effect.
        if (!m_rebuilding)
            OnSelChanged(current);
    });

    m_browser = new CPaperBrowerDlg(this, m_links.browerPath);
    m_browser->Create();
    m_browser->show();

    // Registered before FillTree, so the library already knows its page when the tree is first
    // built.
    if (m_pLibrary)
        m_pLibrary->SetLocalPaperDlg(this);
    FillTree();
    OnSize();
}

CLocalPaperDlg::~CLocalPaperDlg()
{
    if (m_pLibrary && m_pLibrary->GetLocalPaperDlg() == this)
        m_pLibrary->SetLocalPaperDlg(nullptr);
    // Set so that deleting the current item during teardown shows no page.
    m_rebuilding = true;
    DeleteItemTree(m_root);
}

const St_PaperTreeItem* CLocalPaperDlg::Record(const QTreeWidgetItem* item)
{
    // Any item that is not a CPaperTreeItem has no record and gives null.
    const auto* paperItem = dynamic_cast<const CPaperTreeItem*>(item);
    return paperItem ? &paperItem->m_record : nullptr;
}

std::int64_t CLocalPaperDlg::Now() const
{
    // Uses the links' clock when one is given, otherwise wall time in seconds.
    return m_links.now ? m_links.now() : static_cast<std::int64_t>(std::time(nullptr));
}

// ---- the tree -------------------------------------------------------------------------------

void CLocalPaperDlg::DeleteItemTree(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Saved and restored, so the recursive calls cannot clear a flag that an outer caller set.
    const bool rebuilding = m_rebuilding;
    m_rebuilding = true; // removing the current item moves the selection: no page for that
    // Always child(0), because each delete removes that child from its parent.
    while (item->childCount() > 0)
        DeleteItemTree(item->child(0));
    // Cleared so later calls never touch the freed root.
    if (item == m_root)
        m_root = nullptr;
    delete item; // frees its record and leaves its parent
    m_rebuilding = rebuilding;
}

void CLocalPaperDlg::FillTree()
{
    // With no library or no document the list is empty, and the browser gets the empty page.
    DeleteItemTree(m_root);
    const port::XmlNodeList papers =
        m_pLibrary && m_pLibrary->GetDocument() ? SelectNodes(u"//root/paperList/item", m_pLibrary->GetDocument())
                                                : port::XmlNodeList();
    m_root = new CPaperTreeItem({PAPER_ITEM_ROOT, {}});
    m_root->setText(0, QString::fromUtf16(PAPER_TREE_ROOT_TEXT));
    m_root->setIcon(0, TreeIcon());
    m_tree->addTopLevelItem(m_root);
    // With papers present, items are only added; no page is shown until a selection changes.
    if (papers.empty()) {
        m_browser->ShowEmptyPage();
    } else {
        for (const port::XmlNode& paper : papers)
            SetPaperItem(m_root, paper, true);
    }
    m_root->setExpanded(true);
}

void CLocalPaperDlg::SetPaperItem(QTreeWidgetItem* item, const port::XmlNode& paper, bool insert)
{
    if (!item || !paper)
        return;
    const port::XmlNodeList issues = SelectNodes(u"fileList/item", paper);
    // For example, five issues of which two are in the unread state give the label "Name(2/5)".
    int unread = 0;
    for (const port::XmlNode& issue : issues)
        if (GetXPathInt(issue, u"state", -1) == ISSUE_STATE_UNREAD)
            ++unread;
    const QString text = port::Format(u"%s(%d/%d)", PaperName(paper), unread, int(issues.size()));
    // insert adds a new child under item; otherwise item itself is relabelled and its paper's page
    // is shown.
    if (insert) {
        auto* child = new CPaperTreeItem({PAPER_ITEM_PAPER, paper});
        child->setText(0, text);
        child->setIcon(0, TreeIcon());
        // Papers have no children, so they get no expand arrow.
        child->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        item->addChild(child);
        return;
    }
    item->setText(0, text);
    ShowPage(paper);
}

port::XmlNode CLocalPaperDlg::GetItemNode(QTreeWidgetItem* item) const
{
    const St_PaperTreeItem* record = Record(item);
    return record ? record->pNode : port::XmlNode();
}

void CLocalPaperDlg::UpdatePaperItem(const port::XmlNode& paper)
{
    if (!paper || !m_root)
        return;
    const QString name = PaperName(paper);
    // Matched by paper name, not by node: the first item with the same name is relabelled, and
    // when none matches a new item is appended.
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem* child = m_root->child(i);
        const port::XmlNode node = GetItemNode(child);
        if (node && PaperName(node) == name) {
            SetPaperItem(child, paper, false);
            m_root->setExpanded(true);
            return;
        }
    }
    SetPaperItem(m_root, paper, true);
    m_root->setExpanded(true);
}

void CLocalPaperDlg::RemovePaperItem(const port::XmlNode& paper)
{
    if (!paper || !m_root)
        return;
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem* child = m_root->child(i);
        // Unlike UpdatePaperItem, this matches by node identity.
        if (GetItemNode(child) == paper) {
            DeleteItemTree(child);
            return;
        }
    }
}

void CLocalPaperDlg::ShowPage(const port::XmlNode& paper)
{
    // The library writes the paper's page to browerPath; on failure the reason is traced and the
    // empty page is shown.
    if (m_pLibrary && m_pLibrary->TransformToFile(paper, m_links.browerPath)) {
        m_browser->ShowBrowerPage();
        return;
    }
    TraceCall(__FILE__, __LINE__, "CLocalPaperDlg: no paper page for %s", paper ? PaperName(paper) : QStringLiteral("the list"));
    m_browser->ShowEmptyPage();
}

void CLocalPaperDlg::OnSelChanged(QTreeWidgetItem* item)
{
    // A null current item, as when the tree is cleared, shows nothing.
    if (item)
        ShowPage(GetItemNode(item));
}

// ---- commands -------------------------------------------------------------------------------

void CLocalPaperDlg::OnCommand(int id)
{
    switch (id) {
    case ID_PAPER_DELETE: OnPaperDelete(); break;
    case ID_BACKNUMBER_3: RequestBacknumbers(3); break;
    case ID_BACKNUMBER_7: RequestBacknumbers(7); break;
    case ID_BACKNUMBER_30: RequestBacknumbers(30); break;
    case ID_DOWNLOAD_LATEST: OnDownloadLatest(); break;
    default: break;
    }
}

void CLocalPaperDlg::OnPaperDelete()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    // The root's record has an empty node, so deleting the root does nothing.
    const port::XmlNode paper = GetItemNode(item);
    if (!paper || !m_pLibrary)
        return;
    const QString paperID = GetXPathTextDef(paper, u"paperID", QString());
    const QString text = port::Format(PAPER_DELETE_CONFIRM, PaperName(paper));
    // Guards against the page being deleted while the message box runs its own event loop.
    QPointer<CLocalPaperDlg> self(this);
    const int answer = PageMessageBox(this, text, {}, MB_OKCANCEL | MB_ICONQUESTION);
    if (!self || answer != IDOK)
        return;
    m_pLibrary->DeletePaper(paperID, QString());
    // After the deletion, a root left without papers gets the empty page.
    if (self && m_root && m_root->childCount() == 0)
        m_browser->ShowEmptyPage();
}

void CLocalPaperDlg::RequestBacknumbers(int days)
{
    const port::XmlNode paper = GetItemNode(m_tree->currentItem());
    if (!paper)
        return;
    CBacknumberParam param;
    param.paperID = GetXPathTextDef(paper, u"paperID", QString());
    // For example, days 7 gives Now() minus 604,800 seconds, formatted with the string of
    // IDS_BACKNUMBER_DATE_FORMAT.
    param.fromDate = LocalTimeText(Now() - std::int64_t(days) * SECONDS_PER_DAY, LoadResString(IDS_BACKNUMBER_DATE_FORMAT));
    if (m_links.requestDownloadList)
        m_links.requestDownloadList(param);
}

void CLocalPaperDlg::OnDownloadLatest()
{
    const port::XmlNode paper = GetItemNode(m_tree->currentItem());
    if (!paper)
        return;
    // Without a fromDate the parameter keeps its default, unlike RequestBacknumbers.
    CBacknumberParam param;
    param.paperID = GetXPathTextDef(paper, u"paperID", QString());
    if (m_links.requestDownloadList)
        m_links.requestDownloadList(param);
}

void CLocalPaperDlg::OnRClick(const QPoint& viewportPos, const QPoint& screenPos)
{
    QTreeWidgetItem* item = m_tree->itemAt(viewportPos);
    if (!item)
        return;
    // Only the icon and the label count, not the rest of the row.
    const QRect rect = m_tree->visualItemRect(item);
    // For example, a left of 20, a 16-pixel icon, a margin of 2 (counted twice), 50 pixels of text
    // and the 8 added give 98, so a click at x 120 is ignored.
    const int labelEnd = rect.left() + m_tree->iconSize().width() + 2 * m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin)
                         + m_tree->fontMetrics().horizontalAdvance(item->text(0)) + 8;
    if (viewportPos.x() > labelEnd)
        return;
    m_tree->setCurrentItem(item);
    // The root item is selected but gets no menu; only papers directly under the root do.
    if (item->parent() != m_root || !m_root)
        return;

    QMenu menu(this);
    menu.setTitle(QString::fromUtf16(PAPER_MENU_TITLE));
    AddMenuCommand(menu, QStringLiteral("删除报刊"), ID_PAPER_DELETE);
    menu.addSeparator();
    QMenu* back = menu.addMenu(QString::fromUtf16(PAPER_BACKNUMBER_MENU));
    AddMenuCommand(*back, QStringLiteral("过去3天"), ID_BACKNUMBER_3);
    AddMenuCommand(*back, QStringLiteral("过去7天"), ID_BACKNUMBER_7);
    AddMenuCommand(*back, QStringLiteral("过去30天"), ID_BACKNUMBER_30);
    AddMenuCommand(menu, QStringLiteral("下载最新报刊"), ID_DOWNLOAD_LATEST);
    QPointer<CLocalPaperDlg> self(this);
    // The chosen action's data is read back as the command id, and the command runs only if the
    // page survived the menu.
    QAction* chosen = RunPopupMenu(menu, screenPos);
    if (self && chosen)
        OnCommand(chosen->data().toInt());
}

bool CLocalPaperDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree->viewport() && event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        OnRClick(menu->pos(), menu->globalPos());
        // Consumed, so the tree shows no menu of its own.
        return true;
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        // Accelerator 150: the Delete key without modifiers.
        auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Delete key; with Shift, Ctrl or any other modifier the key passes on to the
        // tree.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            OnCommand(ID_PAPER_DELETE);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- painting and layout --------------------------------------------------------------------

void CLocalPaperDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintPageBackground(*this, painter);
}

void CLocalPaperDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    OnSize();
}

void CLocalPaperDlg::OnSize()
{
    const int w = width();
    const int h = height();
    // Without a config both borders are zero.
    const int bh = g_pClientConfig ? g_pClientConfig->BorderHorizon : 0;
    const int bv = g_pClientConfig ? g_pClientConfig->BorderVertical : 0;
    // When the border is not less than the width, no right margin is kept.
    const int right = bh < w ? w - bh : w;
    const int top = bv;
    const int treeWidth = m_tree->width();
    // For example, a height of 400 and a vertical border of 8 give top 8, bottom 392 and a height
    // of 384; when the height is 16 or less, the bottom is the full height.
    const int bottom = top + bv < h ? h - bv : h;
    m_tree->setGeometry(bh, top, treeWidth, bottom - top);
    // For example, a width of 800, a border of 8 and a 232-pixel tree give x 248 and a browser
    // width of 544; a negative width is clamped to 0.
    const int x = bh + treeWidth + bh;
    m_browser->setGeometry(x, top, std::max(0, right - x), bottom - top);
}
