// labels: gui
// timeout: 600
// The HTML page base on the real web engine: the "res" scheme, the dialog base (context menu,
// drops, click map, data exchange, keys), the HTML control, and window.external through the
// origin gate, with nginx serving a publisher origin and another origin.

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWebEngineSettings>

#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/ExternalGate.h"
#include "client/pages/HtmlCtrl.h"
#include "client/pages/HtmlPageClass.h"
#include "client/pages/MessageBox.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PageProfile.h"
#include "client/pages/ScriptDispatch.h"
#include "tests/pages/PagesTestSupport.h"
#include "tests/support/Peer.h"

using namespace pagestest;

namespace {

// Resource ids of test pages, used with SetHtmlResource and MakeResUrl. The tests below rely on
// the form page having the fields Url, edit_proxyServerName, chkSave and btnGo, on the long page
// overflowing its view, on the image page holding images named img<id>, and on the link page
// holding links a1 to a4.
constexpr int kFormPage = 9001;
constexpr int kLongPage = 9002;
constexpr int kImagePage = 9003;
constexpr int kLinkPage = 9004;

// A dialog of one class row with a click map and bound members.
class CTestPage final : public CDHtmlDialogEx {
public:
    // The class name must name a row of the class table, because FindHtmlPageClass's result is
    // dereferenced without a check, and it returns nullptr for an unknown name.
    explicit CTestPage(const char* className)
        : CDHtmlDialogEx(*FindHtmlPageClass(className))
    {
        // The bound names differ in case from the page's ids (the page has 'Url' and
        // 'edit_proxyServerName'). The click-map test relies on them still matching, both when
        // values are written into the page and when they are read back.
        BindText(QStringLiteral("URL"), &url);
        BindText(QStringLiteral("edit_ProxyServerName"), &proxy);
        BindCheck(QStringLiteral("chkSave"), &save);
        // The key "BTNGO" fires for the element "btnGo". UpdateData(true) first pulls the page's
        // current values into the bound members, so clicks records what the user typed, not the
        // value url had before the page opened.
        MapClick(QStringLiteral("BTNGO"), [this] {
            UpdateData(true);
            clicks.push_back(url);
        });
        resize(400, 300);
    }

    QString url;
    QString proxy;
    // Bound to the checkbox: 1 is written as checked, and after a read-back the snapshot gives 1
    // for a checked box.
    int save = 0;
    // Grows by one entry at each BTNGO click, holding url as it was read back at that click.
    std::vector<QString> clicks;
};

// The small script object: records what reaches it.
class CTestExternal final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString app_version READ AppVersion)
    Q_PROPERTY(St_ScriptFunction OnUserStateChange READ StateCallback WRITE SetStateCallback)
public:
    // Exposed to script as window.external.app_version. The property has no WRITE, so a script
    // assignment to it is expected to throw.
    QString AppVersion() const { return QStringLiteral("1.1"); }
    // The page assigns a script function to OnUserStateChange and this property keeps the
    // St_ScriptFunction the bridge makes for it. Its token is non-zero while a function is set and
    // 0 after the page assigns null.
    St_ScriptFunction StateCallback() const { return callback; }
    void SetStateCallback(St_ScriptFunction fn) { callback = fn; }

    // Seven string arguments; a script call with fewer is expected to throw. Returns the count
    // after the push, so the page's inline call during load returns 1 and the next call returns 2.
    Q_INVOKABLE int AddTask(const QString& publisherName, const QString&, const QString&, const QString&,
                            const QString&, const QString&, const QString&)
    {
        added.push_back(publisherName);
        return static_cast<int>(added.size());
    }
    // An hr of E_FAIL makes the script call throw. "authenticcode" is matched without regard to
    // case and answers "CODE-7" only when CurrentScriptCaller() is PublisherPage, so the same call
    // from the form page gives an empty string.
    Q_INVOKABLE St_ScriptReturn GetUserInfo(const QString& name)
    {
        St_ScriptReturn r;
        if (name == QLatin1String("fail"))
            r.hr = E_FAIL;
        else if (name.compare(QLatin1String("authenticcode"), Qt::CaseInsensitive) == 0)
            r.value = CurrentScriptCaller() == ScriptCaller::PublisherPage ? QStringLiteral("CODE-7") : QString();
        else
            r.value = QString();
        return r;
    }
    // Only the user name is kept. The password argument is dropped, and the trace test checks that
    // it never reaches the trace either.
    Q_INVOKABLE int UserLogin(const QString& user, const QString&, int, int)
    {
        logins.push_back(user);
        return 0;
    }
    Q_INVOKABLE void UserLogout() { ++logouts; }

    std::vector<QString> added;
    std::vector<QString> logins;
    int logouts = 0;
    St_ScriptFunction callback;
};

// Records the window messages a child control sends to its parent.
class CRecorder final : public QWidget {
public:
    // The control over the whole parent, shown.
    CHtmlCtrl* AddCtrl()
    {
        // The parent is sized before the control is made, so the control's 300x200 geometry fills
        // it. The parent is shown so the web view gets real geometry for mouse clicks.
        resize(300, 200);
        auto* ctrl = new CHtmlCtrl(this);
        ctrl->setGeometry(0, 0, 300, 200);
        show();
        return ctrl;
    }

    // Each posted message and its wParam, in the order they arrived.
    std::vector<std::pair<std::uint32_t, port::WPARAM>> messages;

    // Counts exact (message, wParam) pairs, so Count(WM_COMMAND, IDOK) ignores WM_COMMAND messages
    // with any other command id.
    int Count(std::uint32_t message, port::WPARAM wParam) const
    {
        return static_cast<int>(std::count(messages.begin(), messages.end(), std::make_pair(message, wParam)));
    }

protected:
    // Consumes every port::PostedMessage and passes all other events to QWidget. For
    // WM_CONTEXTMENU the wParam is stored as 0, so Count(WM_CONTEXTMENU, 0) matches whatever
    // wParam the control sent.
    bool event(QEvent* e) override
    {
        if (e->type() == port::PostedMessage::EventType()) {
            auto* m = static_cast<port::PostedMessage*>(e);
            messages.emplace_back(m->Message(), m->Message() == WM_CONTEXTMENU ? 0 : m->WParam());
            return true;
        }
        return QWidget::event(e);
    }
};

// The spy is attached before show() and Create(), so a loadFinished emitted during Create is not
// missed. The function gives false if Create fails or no load finishes within kWaitMs, and
// otherwise the success flag of the last finished load.
bool OpenPage(CDHtmlDialogEx* page)
{
    QSignalSpy spy(page->Page(), &QWebEnginePage::loadFinished);
    page->show();
    if (!page->Create())
        return false;
    return WaitFor([&] { return !spy.isEmpty(); }) && spy.last().at(0).toBool();
}

QString Text(QWebEnginePage* page, const QString& script)
{
    return Eval(page, script).toString();
}

// A menu counts as up if it is the active popup or any visible top-level QMenu. This covers a
// context menu that never took the popup grab.
bool AnyMenuVisible()
{
    if (QApplication::activePopupWidget())
        return true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qobject_cast<QMenu*>(w))
            return true;
    }
    return false;
}

} // namespace

// ---- the "res" scheme -------------------------------------------------------------------

TEST(ResScheme, PagesOfTheProgramLoadAndOthersFail)
{
    QWebEngineView view;
    // Each res test makes its page on SharedPageProfile(), the profile these res URLs are loaded
    // through.
    view.setPage(new QWebEnginePage(SharedPageProfile(), &view));
    // The URL is the module path set in RunTests, with its space encoded as %20, followed by the
    // page id.
    ASSERT_EQ(MakeResUrl(119).toEncoded(), QByteArray("res:///opt/Lumapost%20Client/ZQNClient/119"));

    // Each URL paired with whether its load should succeed. An unknown id, a different module path
    // and a non-numeric id must all fail.
    struct Case {
        QUrl url;
        bool loads;
    } cases[] = {
        {MakeResUrl(119), true},
        {MakeResUrl(111), true},
        {MakeResUrl(9999), false},                                      // unknown id
        {QUrl(QStringLiteral("res:///opt/Other/ZQNClient/119")), false}, // another module
        {QUrl(QStringLiteral("res:///opt/Lumapost%20Client/ZQNClient/abc")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(Load(&view, c.url), c.loads);
    }

    // Reloaded after the failures to check the content, not just the success flag: the body id is
    // the dialog class name and the base text is 12px.
    ASSERT_TRUE(Load(&view, MakeResUrl(111)));
    EXPECT_EQ(Text(view.page(), QStringLiteral("document.getElementById('Content').innerText")),
              QStringLiteral("载入中……"));
    EXPECT_EQ(Text(view.page(), QStringLiteral("document.body.id")), QStringLiteral("CVXDHtmlDialog"));
    EXPECT_EQ(Text(view.page(), QStringLiteral("getComputedStyle(document.body).fontSize")), QStringLiteral("12px"));
    ASSERT_TRUE(Load(&view, MakeResUrl(119)));
    EXPECT_EQ(Text(view.page(), QStringLiteral("document.getElementById('Content') ? 'yes' : 'no'")), QStringLiteral("yes"));
}

TEST(ResScheme, StoredImagesShowAndMissingOnesStayEmpty)
{
    QWebEngineView view;
    view.setPage(new QWebEnginePage(SharedPageProfile(), &view));
    ASSERT_TRUE(Load(&view, MakeResUrl(kImagePage)));
    // An image's complete flag turns true both when it has loaded and when it has failed. After
    // that wait, naturalWidth separates the two cases: above 0 for a stored image, 0 for one that
    // is missing.
    ASSERT_TRUE(WaitFor([&] {
        return Eval(view.page(), QStringLiteral("Array.prototype.every.call(document.images, function (i) { return i.complete; })")).toBool();
    }));
    for (int id : {4, 153, 154, 155, 156, 176, 177, 178, 179, 182, 183, 197, 201, 202, 247, 248})
        EXPECT_GT(Eval(view.page(), QStringLiteral("document.getElementById('img%1').naturalWidth").arg(id)).toInt(), 0) << id;
    for (int id : {142, 199, 200})
        EXPECT_EQ(Eval(view.page(), QStringLiteral("document.getElementById('img%1').naturalWidth").arg(id)).toInt(), 0) << id;
}

// Every text of the pages, form fields included, is drawn in one sans-serif font with Chinese
// glyphs at the size its page asks for: a probe text set in each element's font measures as
// wide as in that font.
TEST(ResScheme, EveryPageTextIsInOneSansSerifFontWithChineseGlyphsAtItsSize)
{
    QWebEngineView view;
    // The view is sized and shown so layout yields real widths for the probe spans.
    view.setPage(new CBridgePage(SharedPageProfile(), &view)); // the strip's calls fail, without a box
    view.resize(800, 600);
    view.show();
    // For each element that shows text or is a form field, the probe measures one sample string
    // twice: once in the element's computed family, size and weight, and once in the named
    // sans-serif family at the same size and weight. It lists the elements where the two widths
    // differ by more than 0.5px. An empty result means every element matched. Each probe span is
    // removed right after it is measured, so it never adds to the list.
    const QString probe = QStringLiteral(R"JS((function () {
  function width(family, size, weight) {
    var s = document.createElement('span');
    s.style.cssText = 'position:absolute;white-space:pre;font-style:normal;font-family:' + family + ';font-size:' + size + ';font-weight:' + weight;
    s.textContent = 'Ag09 KB/s 24576 下载中';
    document.body.appendChild(s);
    var w = s.getBoundingClientRect().width;
    s.remove();
    return w;
  }
  function showsText(e) {
    if (/^(INPUT|BUTTON|SELECT|TEXTAREA)$/.test(e.tagName)) return true;
    for (var n = e.firstChild; n; n = n.nextSibling)
      if (n.nodeType === 3 && n.nodeValue.trim()) return true;
    return false;
  }
  var other = [];
  document.querySelectorAll('body, body *').forEach(function (e) {
    if (!showsText(e)) return;
    var cs = getComputedStyle(e);
    if (Math.abs(width(cs.fontFamily, cs.fontSize, cs.fontWeight) - width('"WenQuanYi Micro Hei"', cs.fontSize, cs.fontWeight)) > 0.5)
      other.push(e.tagName + '#' + e.id + ' ' + cs.fontFamily);
  });
  return other.join(', ');
})())JS");
    for (int id : {109, 111, 119, 123, 125, 132, 137, 144, 146}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Load(&view, MakeResUrl(id)));
        // Run in ApplicationWorld, so the page's own scripts cannot change the probe's functions.
        EXPECT_EQ(Eval(view.page(), probe, QWebEngineScript::ApplicationWorld).toString().toStdString(), "");
    }

    // Elements whose computed font size must come out as exactly 12px, one case per element and
    // page.
    struct Case {
        int page;
        const char* element;
    } sizes[] = {{109, "Module1"}, {111, "Content"}, {123, "edit_MyPaperPath"}, {123, "ButtonApply"}, {125, "GoBack"},
                 {132, "PublName"}, {132, "NewOK"}, {144, "EditOK"}, {146, "CreateTask"}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.element);
        ASSERT_TRUE(Load(&view, MakeResUrl(c.page)));
        EXPECT_EQ(Eval(view.page(), QStringLiteral("getComputedStyle(document.getElementById('%1')).fontSize").arg(QLatin1String(c.element)),
                       QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("12px"));
    }
}

// ---- the dialog base ----------------------------------------------------------------------

TEST(DHtmlDialogEx, ClassTableHoldsTenRows)
{
    // Ten rows in all. CHtmlPopoDialog is checked field by field, and an unknown class name gives
    // nullptr.
    EXPECT_EQ(HtmlPageClasses().size(), 10u);
    const St_HtmlPageClass* popo = FindHtmlPageClass("CHtmlPopoDialog");
    ASSERT_NE(popo, nullptr);
    EXPECT_EQ(popo->templateId, 118);
    EXPECT_EQ(popo->htmlId, 119);
    EXPECT_EQ(popo->hostFlags, 0xCu);
    EXPECT_FALSE(popo->external);
    EXPECT_TRUE(FindHtmlPageClass("CVXClientToolbar")->external);
    EXPECT_EQ(FindHtmlPageClass("CVXDHtmlDialog")->hostFlags, 0x40004u);
    EXPECT_EQ(FindHtmlPageClass("CNoSuchPage"), nullptr);
}

TEST(DHtmlDialogEx, NoContextMenuAndDropsRefused)
{
    CTestPage page("CPaperBrowerDlg");
    page.SetHtmlResource(kFormPage);
    ASSERT_TRUE(OpenPage(&page));
    QWidget* target = page.View()->focusProxy();
    ASSERT_NE(target, nullptr);
    const QUrl before = page.Page()->url();

    // A right click on the view's focus proxy, where the user would click. The half-second wait
    // gives a context menu time to appear before AnyMenuVisible looks for one.
    QTest::mouseClick(target, Qt::RightButton, {}, QPoint(50, 50));
    QTest::qWait(500); // a menu would be up by now
    EXPECT_FALSE(AnyMenuVisible());

    // A real local HTML file, so an accepted drop would have a page to navigate to. The check on
    // the page URL afterwards shows that no navigation happened.
    QTemporaryDir dir;
    QFile dropped(dir.path() + QStringLiteral("/dropped.htm"));
    ASSERT_TRUE(dropped.open(QIODevice::WriteOnly));
    dropped.write("<html><body>dropped</body></html>");
    dropped.close();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped.fileName())});
    // Enter, move and drop are each sent straight to the focus proxy, and each must come back
    // unaccepted.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDragMoveEvent move(QPoint(52, 52), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    EXPECT_FALSE(move.isAccepted());
    QDropEvent drop(QPointF(52, 52), Qt::CopyAction | Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_FALSE(drop.isAccepted());
    QTest::qWait(500); // a navigation would have started by now
    EXPECT_EQ(page.Page()->url(), before);
}

TEST(DHtmlDialogEx, ClickMapSendsTheBoundValuesAndWritesReadBackExactly)
{
    CTestPage page("CPaperBrowerDlg");
    page.SetHtmlResource(kFormPage);
    // The value mixes a double quote, a closing script tag, an apostrophe, a backslash and a
    // non-ASCII character. Writing it into the page and reading it back must give exactly the same
    // string, so any escaping done on the way has to round-trip.
    page.url = QStringLiteral("a\"b</script>'\\ \u4e2d");
    page.proxy = QStringLiteral("proxy.example");
    page.save = 1;
    ASSERT_TRUE(OpenPage(&page));

    // Written on the completed document, ids matched without regard to case.
    ASSERT_TRUE(WaitFor([&] { return Text(page.Page(), QStringLiteral("document.getElementById('Url').value")) == page.url; }));
    EXPECT_EQ(Text(page.Page(), QStringLiteral("document.getElementById('edit_proxyServerName').value")), page.proxy);
    EXPECT_TRUE(Eval(page.Page(), QStringLiteral("document.getElementById('chkSave').checked")).toBool());

    // Typed by the user, then the entry "BTNGO" fires for the element "btnGo" with its snapshot.
    Eval(page.Page(), QStringLiteral("document.getElementById('Url').value = 'typed value'; document.getElementById('btnGo').click();"));
    ASSERT_TRUE(WaitFor([&] { return !page.clicks.empty(); }));
    EXPECT_EQ(page.clicks.front(), QStringLiteral("typed value"));
    // The snapshot taken at the click holds the checkbox as 1, matching save = 1 written at load.
    EXPECT_EQ(page.Snapshot().value(QStringLiteral("chkSave")).toInt(), 1);
}

TEST(DHtmlDialogEx, EscClosesOnlyTheRowsThatCloseTheWindow)
{
    // Each class row is opened with no resource (id 0). Escape must hide exactly the rows whose
    // onCancel is not Nothing. Return is checked only for rows that neither close on Escape nor
    // act on OK, since those must stay visible.
    for (const St_HtmlPageClass& row : HtmlPageClasses()) {
        SCOPED_TRACE(std::string(row.className));
        QPointer<CDHtmlDialogEx> page = new CDHtmlDialogEx(row);
        page->SetHtmlResource(0);
        page->show();
        ASSERT_TRUE(WaitFor([&] { return page->isVisible(); }));
        QTest::keyClick(page, Qt::Key_Escape);
        const bool closes = row.onCancel != PageKeyAction::Nothing;
        EXPECT_EQ(page->isVisible(), !closes);
        QTest::keyClick(page, Qt::Key_Return);
        if (row.onOk == PageKeyAction::Nothing && !closes) {
            EXPECT_TRUE(page->isVisible());
        }
        // Runs the pending deferred deletes, so a page that called deleteLater on close is really
        // gone and its QPointer reads null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A page that deletes itself is gone once its window closed.
        EXPECT_EQ(page.isNull(), closes && row.deletesItself);
        // Deletes a page that survived. When the page already deleted itself, data() is null and
        // the delete does nothing.
        delete page.data();
    }
}

TEST(DHtmlDialogEx, EscTypedIntoThePageReachesTheDialog)
{
    // Escape is sent to the web view's focus proxy rather than the dialog. The key must still
    // reach the dialog, which for this row closes it and deletes it, turning the QPointer null.
    QPointer<CDHtmlDialogEx> page = new CDHtmlDialogEx(*FindHtmlPageClass("CHtmlTaskInfoDialog"));
    page->SetHtmlResource(kFormPage);
    ASSERT_TRUE(OpenPage(page));
    page->activateWindow();
    QWidget* target = page->View()->focusProxy();
    ASSERT_NE(target, nullptr);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return page.isNull(); }));
    delete page.data();
}

// ---- the HTML control ---------------------------------------------------------------------

TEST(HtmlCtrl, AppOkInAnyCaseSendsOneIdokAndOtherCommandsDoNothing)
{
    CRecorder parent;
    CHtmlCtrl* ctrl = parent.AddCtrl();
    ASSERT_TRUE(Load(ctrl, MakeResUrl(kLinkPage)));
    const QUrl page = ctrl->page()->url();

    // Clicked by the user.
    const auto click = [&](const char* link) {
        // The click point is 2px inside the link's top-left corner, in viewport coordinates. These
        // match the focus proxy's coordinates because the control fills its parent from (0, 0).
        const QString script = QStringLiteral("(function (r) { return [r.left + 2, r.top + 2]; })"
                                              "(document.getElementById('%1').getBoundingClientRect())")
                                   .arg(QLatin1String(link));
        const QVariant value = Eval(ctrl->page(), script, QWebEngineScript::ApplicationWorld);
        const QVariantList rect = value.toList();
        // An ASSERT inside the lambda only returns from the lambda, so a missing link fails the
        // test but the loop still goes on.
        ASSERT_EQ(rect.size(), 2);
        QTest::mouseClick(ctrl->focusProxy(), Qt::LeftButton, {}, QPoint(rect[0].toInt(), rect[1].toInt()));
    };
    for (const char* link : {"a1", "a2", "a3"}) {
        SCOPED_TRACE(link);
        const int before = parent.Count(WM_COMMAND, IDOK);
        click(link);
        EXPECT_TRUE(WaitFor([&] { return parent.Count(WM_COMMAND, IDOK) == before + 1; }));
    }
    // Typed URLs with the scheme and command in any case must each produce exactly one IDOK, just
    // like the clicked links.
    for (const char* typed : {"app:ok", "APP:OK", "App:Ok"}) {
        const int before = parent.Count(WM_COMMAND, IDOK);
        ctrl->load(QUrl(QString::fromLatin1(typed)));
        EXPECT_TRUE(WaitFor([&] { return parent.Count(WM_COMMAND, IDOK) == before + 1; })) << typed;
    }
    // Counts every message, not only IDOK, so a4 and "app:foo" must send nothing at all and leave
    // the document URL unchanged.
    const auto count = parent.messages.size();
    click("a4");
    ctrl->load(QUrl(QStringLiteral("app:foo")));
    QTest::qWait(500);
    EXPECT_EQ(parent.messages.size(), count);
    EXPECT_EQ(Eval(ctrl->page(), QStringLiteral("document.URL"), QWebEngineScript::ApplicationWorld).toUrl(), page);
    // Six IDOKs in total: three from the links a1 to a3 and three from the typed URLs.
    EXPECT_EQ(parent.Count(WM_COMMAND, IDOK), 6);
}

TEST(HtmlCtrl, RightReleaseReachesTheParentOnceAndNoScriptRuns)
{
    CRecorder parent;
    CHtmlCtrl* ctrl = parent.AddCtrl();
    ASSERT_TRUE(Load(ctrl, MakeResUrl(kFormPage)));
    QWidget* target = ctrl->focusProxy();
    ASSERT_NE(target, nullptr);

    // The test expects no WM_CONTEXTMENU through the press and the double click, and exactly one
    // after the final release.
    QTest::mousePress(target, Qt::RightButton, {}, QPoint(40, 40));
    QTest::mouseDClick(target, Qt::RightButton, {}, QPoint(40, 40));
    EXPECT_EQ(parent.Count(WM_CONTEXTMENU, 0), 0);
    QTest::mouseRelease(target, Qt::RightButton, {}, QPoint(40, 40));
    EXPECT_EQ(parent.Count(WM_CONTEXTMENU, 0), 1);
    QTest::qWait(300);
    EXPECT_FALSE(AnyMenuVisible());

    // The page's own script did not run: no window.external call was made.
    EXPECT_FALSE(Eval(ctrl->page(), QStringLiteral("typeof window.__version !== 'undefined'"),
                      QWebEngineScript::ApplicationWorld).toBool());
}

TEST(HtmlCtrl, LongPageShowsNoScrollBar)
{
    // The viewport width minus the root element's client width is the space a vertical scroll bar
    // takes, and it is 0 when no scroll bar is shown.
    const auto scrollBarWidth = [](QWebEngineView* view) {
        return Eval(view->page(), QStringLiteral("window.innerWidth - document.documentElement.clientWidth"),
                    QWebEngineScript::ApplicationWorld).toInt();
    };
    QWidget parent;
    parent.resize(300, 200);
    auto* ctrl = new CHtmlCtrl(&parent);
    ctrl->setGeometry(0, 0, 300, 200);
    auto* plain = new QWebEngineView(&parent); // the same page with scroll bars, to show they would be seen
    plain->setPage(new QWebEnginePage(SharedPageProfile(), plain));
    plain->setGeometry(0, 0, 300, 200);
    parent.show();
    ASSERT_TRUE(Load(ctrl, MakeResUrl(kLongPage)));
    ASSERT_TRUE(Load(plain, MakeResUrl(kLongPage)));
    EXPECT_GT(scrollBarWidth(plain), 0);
    EXPECT_EQ(scrollBarWidth(ctrl), 0);
    // The control marks the body with scroll="no", in addition to showing no scroll bar.
    EXPECT_EQ(Eval(ctrl->page(), QStringLiteral("document.body.getAttribute('scroll')"), QWebEngineScript::ApplicationWorld).toString(),
              QStringLiteral("no"));
}

// ---- window.external ------------------------------------------------------------------------

class Bridge : public ::testing::Test {
protected:
    // One publisher origin and one other origin for the whole suite (nginx on two ports).
    static void SetUpTestSuite()
    {
        // Four pages, each calling window.external during load and tagged with its name. Both
        // nginx peers serve the same root, so the same files are reachable from two origins.
        // frame.htm is written last because it needs the other peer's URL.
        s_dir = std::make_unique<QTemporaryDir>();
        for (const char* tag : {"pub", "other", "brower", "stray"})
            Write(QStringLiteral("%1.htm").arg(QLatin1String(tag)), PageWithCalls(QLatin1String(tag)));
        const QStringList args{QStringLiteral("--root"), s_dir->path()};
        s_publisher = std::make_unique<testsupport::Peer>(QStringLiteral("nginx_harness.py"), args, kPeerReady);
        s_other = std::make_unique<testsupport::Peer>(QStringLiteral("nginx_harness.py"), args, kPeerReady);
        Write(QStringLiteral("frame.htm"),
              QStringLiteral("<html><body><iframe src=\"%1\"></iframe></body></html>").arg(s_other->Url(QStringLiteral("/other.htm"))));
    }
    // Clears the statics once after the last test, stopping both peers before their served
    // directory is removed.
    static void TearDownTestSuite()
    {
        s_publisher.reset();
        s_other.reset();
        s_dir.reset();
    }

    // The peers start once per suite, so each test checks they are ready and shows the peer's
    // error if not. m_object is registered fresh each test, and the gate allows the publisher
    // peer's origin plus brower.htm only, so stray.htm in the same folder stays outside.
    void SetUp() override
    {
        ASSERT_TRUE(s_publisher->IsReady()) << s_publisher->Error().toStdString();
        ASSERT_TRUE(s_other->IsReady()) << s_other->Error().toStdString();
        m_publisher = s_publisher.get();
        m_other = s_other.get();
        m_dir = s_dir->path();
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), &m_object);
        CExternalGate::Instance().SetPublisherOrigins({QUrl(m_publisher->Url(QStringLiteral("/uddi.xml")))});
        CExternalGate::Instance().SetOwnFiles({m_dir + QStringLiteral("/brower.htm")});
    }
    // Unregisters m_object, which dies with the fixture, and empties the gate. The gate is a
    // process-wide instance, so the next test starts with no allowed origins or files.
    void TearDown() override
    {
        RegisterScriptObject(QString::fromLatin1(EXTERNAL_OBJECT_NAME), nullptr);
        CExternalGate::Instance().SetPublisherOrigins({});
        CExternalGate::Instance().SetOwnFiles({});
    }

    // Each call sits in its own try, so a refused call does not stop the ones after it. __version
    // becomes 'throw' when reading the property threw. The password carries the tag so the trace
    // can be searched for it.
    static QString PageWithCalls(const QString& tag)
    {
        return QStringLiteral(R"(<html><head><script>
try { window.__version = window.external.app_version; } catch (e) { window.__version = 'throw'; }
try { window.external.AddTask('%1', 'pid', 'n', 'nid', 'd', 'u', ' '); } catch (e) {}
try { window.external.UserLogin('user-%1', 'secret-pass-%1', 1, 0); } catch (e) {}
</script></head><body>%1</body></html>)").arg(tag);
    }

    // Called from a static function, so a failed ASSERT only returns from Write. The file is
    // written when f goes out of scope.
    static void Write(const QString& name, const QString& text)
    {
        QFile f(s_dir->path() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    bool Added(const QString& tag) const
    {
        return std::find(m_object.added.begin(), m_object.added.end(), tag) != m_object.added.end();
    }

    // Evaluates an expression on window.external in the page; "throw" when it threw.
    static QString Call(CDHtmlDialogEx* page, const QString& expression)
    {
        // An undefined result gives 'undefined', any other value gives String(v), and a throw
        // gives 'throw'. This way an empty answer ("") stays distinct from a void call and from a
        // refusal.
        return Eval(page->Page(), QStringLiteral("(function () { try { var v = %1; return v === undefined ? 'undefined' : String(v); } "
                                                 "catch (e) { return 'throw'; } })()").arg(expression)).toString();
    }

    // Shared by every test of the suite. Each test copies the peers and the path into its own
    // members in SetUp.
    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<testsupport::Peer> s_publisher;
    static inline std::unique_ptr<testsupport::Peer> s_other;

    CTestExternal m_object;
    QString m_dir;
    testsupport::Peer* m_publisher = nullptr;
    testsupport::Peer* m_other = nullptr;
};

TEST_F(Bridge, InlineScriptCallsDuringLoadAndMembersMatchWithoutCase)
{
    CTestPage page("CPaperBrowerDlg");
    page.SetHtmlResource(kFormPage);
    ASSERT_TRUE(OpenPage(&page));
    EXPECT_EQ(Text(page.Page(), QStringLiteral("window.__version")), QStringLiteral("1.1"));
    // The form page's inline script has already called AddTask once during load, which is why the
    // lowercase addtask below returns 2.
    EXPECT_EQ(Eval(page.Page(), QStringLiteral("window.__added")).toInt(), 1);
    ASSERT_TRUE(Added(QStringLiteral("inline")));

    // Member names match without regard to case. An unknown member, too few arguments, a failing
    // hr and a write to a read-only property each throw. A void call gives undefined, and
    // GetUserInfo('AuthenticCode') gives "" here because the caller is not a publisher page.
    struct Case {
        const char* expression;
        const char* result;
    } cases[] = {
        {"window.external.addtask('lower', 'b', 'c', 'd', 'e', 'f', 'g')", "2"},
        {"window.external.APP_VERSION", "1.1"},
        {"window.external.NoSuchMember", "throw"},
        {"window.external.AddTask('too few')", "throw"},
        {"window.external.UserLogout()", "undefined"},
        {"window.external.GetUserInfo('fail')", "throw"},
        {"window.external.GetUserInfo('AuthenticCode')", ""},
        {"(window.external.app_version = 'x')", "throw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(&page, QString::fromLatin1(c.expression)), QString::fromLatin1(c.result)) << c.expression;
    EXPECT_EQ(m_object.logouts, 1);
}

TEST_F(Bridge, FunctionsStayInThePageAndAreCalledBack)
{
    CTestPage page("CVXClientToolbar");
    page.SetHtmlResource(kFormPage);
    ASSERT_TRUE(OpenPage(&page));
    // The function stays in the page. Assigning it sets a non-zero token on m_object's callback,
    // and that token is what the page is called back with.
    Eval(page.Page(), QStringLiteral("window.__states = []; window.external.OnUserStateChange = function (s, d) { window.__states.push(s + ':' + d); };"));
    ASSERT_NE(m_object.callback.token, 0);
    // CallFunctionScript builds a script that calls the stored function by its token with the JSON
    // arguments. The second call's text holds a quote and a closing script tag, which must reach
    // the page unchanged.
    page.Page()->runJavaScript(CallFunctionScript(m_object.callback.token, QJsonArray{2, QStringLiteral("登录中")}));
    page.Page()->runJavaScript(CallFunctionScript(m_object.callback.token, QJsonArray{0, QStringLiteral("ok \"</script>")}));
    ASSERT_TRUE(WaitFor([&] { return Eval(page.Page(), QStringLiteral("window.__states.length")).toInt() == 2; }));
    EXPECT_EQ(Text(page.Page(), QStringLiteral("window.__states.join('|')")), QStringLiteral("2:登录中|0:ok \"</script>"));
    // Assigning null clears the callback, and its token returns to 0.
    Eval(page.Page(), QStringLiteral("window.external.OnUserStateChange = null;"));
    EXPECT_EQ(m_object.callback.token, 0);
}

TEST_F(Bridge, OnlyOurPagesAndThePublishersGetTheObject)
{
    // Only the publisher origin and the listed own file get answers. Refused calls are traced as
    // "AddTask refused for " followed by the origin.
    struct Case {
        const char* name;
        QUrl url;
        const char* tag;
        bool answered;
    } cases[] = {
        {"publisher page", QUrl(m_publisher->Url(QStringLiteral("/pub.htm"))), "pub", true},
        {"other origin", QUrl(m_other->Url(QStringLiteral("/other.htm"))), "other", false},
        {"own file", QUrl::fromLocalFile(m_dir + QStringLiteral("/brower.htm")), "brower", true},
        {"other file", QUrl::fromLocalFile(m_dir + QStringLiteral("/stray.htm")), "stray", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestPage page("CPaperBrowerDlg");
        page.SetHtmlResource(0);
        page.SetPageUrl(c.url);
        ASSERT_TRUE(OpenPage(&page));
        EXPECT_EQ(Added(QString::fromLatin1(c.tag)), c.answered);
        EXPECT_EQ(Text(page.Page(), QStringLiteral("window.__version")), c.answered ? QStringLiteral("1.1") : QStringLiteral("throw"));
        if (!c.answered) {
            const QString origin = c.url.isLocalFile() ? QStringLiteral("file:") : c.url.adjusted(QUrl::RemovePath).toString();
            EXPECT_TRUE(WaitFor([&] { return ReadTrace().contains(QStringLiteral("AddTask refused for ") + origin); }));
        }
    }

    // The authentication code goes to the publisher's pages only.
    CTestPage publisher("CPaperBrowerDlg");
    publisher.SetHtmlResource(0);
    publisher.SetPageUrl(QUrl(m_publisher->Url(QStringLiteral("/pub.htm"))));
    ASSERT_TRUE(OpenPage(&publisher));
    // From a publisher page the same call gives "CODE-7", where the form page got "".
    EXPECT_EQ(Call(&publisher, QStringLiteral("window.external.GetUserInfo('authenticcode')")), QStringLiteral("CODE-7"));

    // A page whose row says no external gets nothing, even our own.
    CTestPage toolbar("CLocalPaperToolbar");
    // CLocalPaperToolbar's row has no external, so even a res page of the program gets no answer.
    toolbar.SetHtmlResource(kFormPage);
    ASSERT_TRUE(OpenPage(&toolbar));
    EXPECT_TRUE(Text(toolbar.Page(), QStringLiteral("window.__version")).startsWith(QStringLiteral("throw:")));
}

TEST_F(Bridge, AFrameOfAnotherOriginInAPublisherPageIsRefused)
{
    CTestPage page("CPaperBrowerDlg");
    page.SetHtmlResource(0);
    // The publisher page frames other.htm from the other origin. The frame's calls must be refused
    // under its own origin, not the publisher's.
    page.SetPageUrl(QUrl(m_publisher->Url(QStringLiteral("/frame.htm"))));
    ASSERT_TRUE(OpenPage(&page));
    const QString origin = m_other->Url();
    ASSERT_TRUE(WaitFor([&] { return ReadTrace().contains(QStringLiteral("AddTask refused for ") + origin); }));
    EXPECT_FALSE(Added(QStringLiteral("other")));
    // Names and origins are traced, argument values never.
    const QString trace = ReadTrace();
    EXPECT_TRUE(trace.contains(QStringLiteral("UserLogin refused")));
    EXPECT_FALSE(trace.contains(QStringLiteral("secret-pass")));
    EXPECT_FALSE(trace.contains(QStringLiteral("user-other")));
}

// RunTests sets up the application as the client does, then runs every registered test.
int main(int argc, char** argv)
{
    return RunTests(argc, argv);
}

#include "Pages_test.moc"

// The home publisher's addresses are read when a page calls: services named later count at once.
TEST(ExternalGateSource, ThePublishersCurrentAddressesAreReadAtEveryCheck)
{
    // The address source captures this local vector by reference. Classify reads it at each call,
    // so the push_back below counts at once. The source is cleared before the test returns, while
    // the vector still exists.
    std::vector<QString> addresses{QStringLiteral("http://uddi.example:8080/cap.xml")};
    CExternalGate& gate = CExternalGate::Instance();
    gate.SetPublisherAddressSource([&] { return addresses; });
    const QUrl service(QStringLiteral("https://svc.example/login.htm"));
    // The page's origin matches the origin of a listed address (same host and port 8080), whatever
    // that address's path is.
    EXPECT_EQ(gate.Classify(QUrl(QStringLiteral("http://uddi.example:8080")), QUrl(QStringLiteral("http://uddi.example:8080/a.htm"))),
              ScriptCaller::PublisherPage);
    // An unrecognised origin gives an empty optional rather than a ScriptCaller.
    EXPECT_FALSE(gate.Classify(QUrl(QStringLiteral("https://svc.example")), service).has_value());
    addresses.push_back(QStringLiteral("https://svc.example/services/login"));
    EXPECT_EQ(gate.Classify(QUrl(QStringLiteral("https://svc.example")), service), ScriptCaller::PublisherPage);
    gate.SetPublisherAddressSource({});
    EXPECT_FALSE(gate.Classify(QUrl(QStringLiteral("https://svc.example")), service).has_value());
}

// ---- message boxes ------------------------------------------------------------------------

// A paper name from the server with markup in it, in each kind of box: the box shows the text
// as it stands (no live link, no image) and still answers with its buttons.
TEST(MessageBox, OutsideTextShowsAsPlainTextInEveryKindOfBox)
{
    // The text carries a live link and an image in markup. The box must show it character for
    // character as plain text.
    const QString text = QStringLiteral("确定要删除报刊 [<a href=\"file:///etc/hostname\">日报</a><img src=\"file:///x.png\">] 吗？");
    struct Case {
        unsigned flags;
        int answer;
    };
    // Each case pairs a box's flags with the answer the accept or yes button returns.
    for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL | MB_ICONQUESTION, IDOK}, Case{MB_YESNO | MB_ICONWARNING, IDYES}}) {
        SCOPED_TRACE(c.flags);
        QString shown;
        int format = -1;
        // PageMessageBox blocks in the box's own event loop, so this zero-delay timer runs inside
        // that loop. It waits for the box to become the active modal widget, records the label's
        // text and format, and then clicks the first accept or yes button to end the box.
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; });
            if (!box)
                return;
            // "qt_msgbox_label" is the object name QMessageBox gives its text label.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                format = label->textFormat();
            }
            for (QAbstractButton* button : box->buttons()) {
                const QMessageBox::ButtonRole role = box->buttonRole(button);
                if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                    button->click();
                    break;
                }
            }
        });
        // The title also carries markup. The answer must be IDOK or IDYES, matching the button the
        // timer clicked.
        EXPECT_EQ(PageMessageBox(nullptr, text, QStringLiteral("<b>览讯通</b>"), c.flags), c.answer);
        EXPECT_EQ(shown, text);
        EXPECT_EQ(format, Qt::PlainText);
    }
}
