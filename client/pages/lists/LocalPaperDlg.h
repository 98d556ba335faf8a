#pragma once

// The library page (module page 1): the tree of the library's papers with their unread and
// total issue counts beside the paper browser. The library keeps the tree current; a right
// click on a paper offers deleting it and asking the home platform for recent issues.
// UI thread only.

#include <cstdint>
#include <functional>

#include <QDialog>
#include <QTreeWidgetItem>

#include "client/download/DownloadShell.h"
#include "client/platform/PlatformManager.h"
#include "port/XmlDom.h"

class CLocalPaperLibrary;
class CPaperBrowerDlg;
class QTreeWidget;

// The record behind a tree item: the root (no paper) or a paper element of the library,
// held so that it stays valid while the item lives.
struct St_PaperTreeItem {
    int nType = 0;
    port::XmlNode pNode;
};

// What the page calls outside the library; tests replace them.
struct St_LocalPaperDlgLinks {
    // CPlatformManager::RequestDownloadList of the context's platform manager.
    std::function<void(const CBacknumberParam&)> requestDownloadList;
    // Now, in seconds since the epoch (null: the system clock).
    std::function<std::int64_t()> now;
    // Where the library writes the browser page (empty: GetBrowerPagePath()).
    QString browerPath;
};

class CLocalPaperDlg final : public QDialog, public ILocalPaperPage {
    Q_OBJECT
public:
    // Registers with the library as its page.
    CLocalPaperDlg(QWidget* parent, CLocalPaperLibrary* library, St_LocalPaperDlgLinks links = {});
    ~CLocalPaperDlg() override;

    // ILocalPaperPage
    void UpdatePaperItem(const port::XmlNode& paper) override;
    void RemovePaperItem(const port::XmlNode& paper) override;

    void FillTree();
    // insert: a new last child of item; otherwise item's text, then the browser shows paper.
    void SetPaperItem(QTreeWidgetItem* item, const port::XmlNode& paper, bool insert);
    void DeleteItemTree(QTreeWidgetItem* item);
    port::XmlNode GetItemNode(QTreeWidgetItem* item) const;
    // "brower.htm" for the paper (null: the whole list); page 115 when it cannot be written.
    void ShowPage(const port::XmlNode& paper);

    void OnCommand(int id);
    void OnPaperDelete();
    void RequestBacknumbers(int days);
    void OnDownloadLatest();
    void OnRClick(const QPoint& viewportPos, const QPoint& screenPos);

    QTreeWidget* Tree() const { return m_tree; }
    CPaperBrowerDlg* Browser() const { return m_browser; }
    QTreeWidgetItem* RootItem() const { return m_root; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void accept() override {}
    void reject() override {}

private:
    void OnSize();
    void OnSelChanged(QTreeWidgetItem* item);
    std::int64_t Now() const;
    static const St_PaperTreeItem* Record(const QTreeWidgetItem* item);

    QTreeWidget* m_tree = nullptr;
    QTreeWidgetItem* m_root = nullptr;
    CLocalPaperLibrary* m_pLibrary;
    St_LocalPaperDlgLinks m_links;
    CPaperBrowerDlg* m_browser = nullptr;
    bool m_rebuilding = false;
};
