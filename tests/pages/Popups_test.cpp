// labels: gui
// timeout: 600
// Toasts and the prompt window: their timelines over an injected work area, hover and leave,
// cross-hiding, WM_SHOW_PROMPT, the close button, the skin and its shape, and screenshots.

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWebEngineView>

#include "client/core/FileHelper.h"
#include "client/pages/HtmlCtrl.h"
#include "client/pages/HtmlPopoDialog.h"
#include "client/pages/OwnDrawButton.h"
#include "client/pages/PageBridge.h"
#include "client/pages/PromptHTMLWnd.h"
#include "client/pages/SkinPicture.h"
#include "client/pages/WindowClass.h"
#include "client/res/Resource.h"
#include "client/shell/HistoryCenter.h"
#include "client/shell/MsgPromptHtml.h"
#include "client/shell/PromptReceiver.h"
#include "tests/pages/PagesTestSupport.h"
#include "tests/support/Peer.h"
#include "tests/support/TestEnv.h"

using namespace pagestest;

namespace {

// Timers that never fire by themselves: the tests step the timelines.
constexpr int kNever = 1 << 30;
// Each stepped timing is 1 << 30 (1073741824), so these timers never fire on their own while a
// test runs. The tests call OnTimer by hand, which makes every slide step land at a known point.
const St_ToastTimings kSteppedToast{kNever};
// The prompt takes two timings, and both are set to the never-firing value. The slide-in, hold and
// slide-out states then advance only through explicit OnTimer calls.
const St_PopupTimings kSteppedPrompt{kNever, kNever};

// Each test gets a fresh fake shell whose work area decides where the toast and the prompt dock.
// Right() and Bottom() read the same work area, so the expected edges always match what the popups
// were given.
class Popups : public ::testing::Test {
protected:
    // The popups ask the installed page shell for the work area, so the shell must be in place
    // before any toast or prompt is opened.
    void SetUp() override { SetPageShell(&m_shell); }
    void TearDown() override
    {
        SetPageShell(nullptr);
        // One test points the skin at an empty folder. Resetting it here lets the following tests
        // load the shipped skin again, with its 232 by 161 size.
        SetSkinFolder(QString());
    }

    // This is one past the last column (x + width), not QRect::right(), which is x + width - 1. A
    // work area at x 0 with width 1920 gives 1920, the value a docked popup's x() + width() must
    // reach.
    int Right() const { return m_shell.workArea.x() + m_shell.workArea.width(); }
    // This is the bottom edge the same way (y + height). A popup counts as docked when its y() +
    // height() equals it at every slide step.
    int Bottom() const { return m_shell.workArea.y() + m_shell.workArea.height(); }

    // Flushes pending deferred deletions without running an event loop. A popup that called
    // deleteLater is destroyed here, so a QPointer to it reads null right after.
    static void DeleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Waits until the toast's page has an address and its document reports "complete". The script
    // is evaluated in the application world, which shares the DOM with the page but not its script
    // globals.
    static bool LoadedToast(CHtmlPopoDialog* toast)
    {
        return WaitFor([&] {
            return !toast->Page()->url().isEmpty()
                && Eval(toast->Page(), QStringLiteral("document.readyState"), QWebEngineScript::ApplicationWorld).toString()
                       == QLatin1String("complete");
        });
    }

    // Builds a prompt with stepped timings and empty creation arguments. It comes back hidden, and
    // it has already started loading its loading page.
    std::unique_ptr<CPromptHTMLWnd> MakePrompt()
    {
        auto prompt = std::make_unique<CPromptHTMLWnd>(kSteppedPrompt);
        prompt->Create(QString(), nullptr, QSize(), QString(), QString());
        return prompt;
    }

    // Steps the slide-in until the prompt stops its own timer. With the shipped skin that takes 33
    // steps, and the prompt ends in the holding state.
    static void SlideIn(CPromptHTMLWnd* prompt)
    {
        while (prompt->IsTimerActive(TIMER_POPUP_SLIDE_IN))
            prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
    }

    // The fixture owns the fake shell for the whole test. Tests that need a real screen region set
    // its work area themselves.
    CFakeShell m_shell;
};

} // namespace

// ---- the toast ---------------------------------------------------------------------------

TEST_F(Popups, ToastSlidesUpHoldsSlidesDownAndDeletesItself)
{
    // The third argument is "URL" in capitals, which does not match "url". The text is therefore
    // taken as markup for the page, not as an address.
    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(QString(), QStringLiteral("<b id=\"bold\">x</b>"), QStringLiteral("URL"), kSteppedToast);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->windowTitle(), QStringLiteral("览讯通"));
    EXPECT_EQ(FindVisibleWindow(POPUP_DIALOG_CLASS), toast.data());
    // Before the first slide step the toast is expected to have no width. A negative width would
    // also read as 0 here.
    const int width = toast->geometry().width() > 0 ? toast->geometry().width() : 0;
    EXPECT_EQ(width, 0);

    // Each slide-in tick adds 6 pixels of height while the bottom-right corner stays on the work
    // area's edge. After tick 3, for example, the height is 18.
    for (int tick = 1; tick <= TOAST_SLIDE_STEPS; ++tick) {
        toast->OnTimer(TIMER_TOAST_SLIDE_IN);
        const QRect r = toast->geometry();
        EXPECT_EQ(r.height(), tick * 6) << tick;
        EXPECT_EQ(r.y() + r.height(), Bottom()) << tick;
        EXPECT_EQ(r.x() + r.width(), Right()) << tick;
    }
    // Once slid in, the toast has its full width and hands over from the slide-in timer to the
    // hold timer.
    EXPECT_GT(toast->geometry().width(), 100);
    EXPECT_FALSE(toast->IsTimerActive(TIMER_TOAST_SLIDE_IN));
    EXPECT_TRUE(toast->IsTimerActive(TIMER_TOAST_HOLD));

    // "URL" is not "url": the text is the page's markup.
    ASSERT_TRUE(LoadedToast(toast));
    ASSERT_TRUE(WaitFor([&] { return Eval(toast->Page(), QStringLiteral("document.getElementById('bold') ? 1 : 0"),
                                          QWebEngineScript::ApplicationWorld).toInt() == 1; }));

    // The hold lasts exactly 60 ticks. After 59 ticks the hold timer is still running, and the
    // 60th ends the hold and starts the slide-out.
    for (int tick = 1; tick < 60; ++tick)
        toast->OnTimer(TIMER_TOAST_HOLD);
    EXPECT_TRUE(toast->IsTimerActive(TIMER_TOAST_HOLD));
    toast->OnTimer(TIMER_TOAST_HOLD);
    EXPECT_FALSE(toast->IsTimerActive(TIMER_TOAST_HOLD));
    EXPECT_TRUE(toast->IsTimerActive(TIMER_TOAST_SLIDE_OUT));

    // The slide-out mirrors the slide-in. After tick n the height is (TOAST_SLIDE_STEPS - n) * 6,
    // still anchored to the bottom edge.
    for (int tick = 1; tick < TOAST_SLIDE_STEPS; ++tick) {
        toast->OnTimer(TIMER_TOAST_SLIDE_OUT);
        const QRect r = toast->geometry();
        EXPECT_EQ(r.height(), (TOAST_SLIDE_STEPS - tick) * 6) << tick;
        EXPECT_EQ(r.y() + r.height(), Bottom()) << tick;
    }
    // The last slide-out tick makes the toast schedule its own deletion. DeleteLater then flushes
    // that deletion, so the QPointer goes null.
    toast->OnTimer(TIMER_TOAST_SLIDE_OUT);
    DeleteLater();
    EXPECT_TRUE(toast.isNull());
}

// The "url" argument makes the text an address to navigate to. Only a web address served by a real
// peer is accepted.
TEST_F(Popups, ToastUrlParameterNavigatesOnlyToWebAddresses)
{
    QTemporaryDir dir;
    QFile page(dir.path() + QStringLiteral("/news.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body id=\"served\">news</body></html>");
    page.close();
    // Starts a local web server over the temporary folder. It must report ready before its URL is
    // used.
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), dir.path()}, kPeerReady);
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();

    // Here the third argument is exactly "url", so the text is loaded as a page address and the
    // title becomes the window title.
    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(QStringLiteral("标题"), web.Url(QStringLiteral("/news.htm")),
                                                     QStringLiteral("url"), kSteppedToast);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->windowTitle(), QStringLiteral("标题"));
    ASSERT_TRUE(LoadedToast(toast));
    EXPECT_EQ(toast->Page()->url(), QUrl(web.Url(QStringLiteral("/news.htm"))));
    EXPECT_EQ(Eval(toast->Page(), QStringLiteral("document.body.id"), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("served"));
    delete toast.data();

    // A file URL, a bare local path and a javascript: address are each refused. OpenPopoDialog
    // returns null and no popup window appears.
    for (const QString& text : {QUrl::fromLocalFile(page.fileName()).toString(), page.fileName(), QStringLiteral("javascript:alert(1)")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(OpenPopoDialog(QString(), text, QStringLiteral("url"), kSteppedToast), nullptr);
        EXPECT_EQ(FindVisibleWindow(POPUP_DIALOG_CLASS), nullptr);
    }
    // The refusal is only visible in the trace, so the test reads the trace file for the logged
    // reason.
    EXPECT_TRUE(ReadTrace().contains(QStringLiteral("not a web address, no toast")));
}

// Escape on a toast closes it through deferred deletion, which DeleteLater below completes.
TEST_F(Popups, EscClosesTheToast)
{
    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(QString(), QStringLiteral("text"), QString(), kSteppedToast);
    ASSERT_TRUE(toast);
    QTest::keyClick(toast, Qt::Key_Escape);
    DeleteLater();
    EXPECT_TRUE(toast.isNull());
}

// A toast text as a hostile page of the home publisher hands it on: the markup shows, but no
// script of it runs (the one here would read a local file with a synchronous request) and no
// local file loads into the toast.
TEST_F(Popups, AToastRunsNoScriptOfItsTextAndLoadsNoLocalFile)
{
    // The secret file stands for a local file that a script in the toast text would try to read.
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("hostname"));
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret-host\n");
    }
    // A small real picture on disk. If the toast loaded local files, this image would get a
    // non-zero natural width.
    const QString picture = dir.filePath(QStringLiteral("pixel.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    // The first image fails to load on purpose. Its onerror handler would read the secret file
    // with a synchronous request and write the result, or "ran", into data-ran. The second image
    // points at the local picture.
    const QString text =
        QStringLiteral("<b id=\"shown\">t</b><img id=\"broken\" src=\"x\" onerror=\"var r = new XMLHttpRequest(); "
                       "try { r.open('GET', '%1', false); r.send(); } catch (e) {} "
                       "document.body.setAttribute('data-ran', r.responseText || 'ran');\">"
                       "<img id=\"local\" src=\"%2\">")
            .arg(QUrl::fromLocalFile(secret).toString(), QUrl::fromLocalFile(picture).toString());

    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(QStringLiteral("t"), text, QString(), kSteppedToast);
    ASSERT_TRUE(toast);
    ASSERT_TRUE(LoadedToast(toast));
    // Every check reads the DOM from the application world, so it works even while the page's own
    // scripts are off.
    const auto dom = [&](const char* script) {
        return Eval(toast->Page(), QString::fromUtf8(script), QWebEngineScript::ApplicationWorld);
    };
    // Both images must finish (loaded or failed) before their results mean anything. The broken
    // image's error event still follows, hence the extra wait below.
    ASSERT_TRUE(WaitFor([&] {
        return dom("(function () { var b = document.getElementById('broken'), l = document.getElementById('local');"
                   " return !!(b && l && b.complete && l.complete); })()").toBool();
    }));
    // The broken image's error event comes after it is complete.
    QTest::qWait(300);
    // The harmless markup is rendered, so the text did go in as markup.
    EXPECT_EQ(dom("document.getElementById('shown') ? 1 : 0").toInt(), 1);
    // data-ran is absent when the handler never ran. getAttribute then gives null, which converts
    // to an empty string here.
    EXPECT_EQ(dom("document.body.getAttribute('data-ran')").toString(), QString());
    // A natural width of 0 means the local picture was not loaded into the toast.
    EXPECT_EQ(dom("document.getElementById('local').naturalWidth").toInt(), 0);
    delete toast.data();
}

// A title from outside with markup in it is the caption's text as it stands.
TEST_F(Popups, TheToastCaptionShowsItsTitleAsText)
{
    // A title carrying a link and an image to local files. It must reach the caption unparsed.
    const QString title = QStringLiteral("<a href=\"file:///etc/hostname\">标题</a><img src=\"file:///x.png\">");
    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(title, QStringLiteral("text"), QString(), kSteppedToast);
    ASSERT_TRUE(toast);
    // The caption is found by its object name "caption". The test fails, rather than crashes, if
    // the widget is missing.
    auto* caption = toast->findChild<QLabel*>(QStringLiteral("caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), title);
    // Plain-text format is what keeps the title's markup from becoming a link or an image in the
    // label.
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(toast->windowTitle(), title);
    delete toast.data();
}

// ---- the prompt window ---------------------------------------------------------------------

TEST_F(Popups, PromptSlidesInHoldsAndSlidesOut)
{
    // The prompt's size comes from the skin picture, 232 by 161. It exists and is shaped by its
    // mask before Show is called.
    auto prompt = MakePrompt();
    EXPECT_EQ(prompt->SkinWidth(), 232);
    EXPECT_EQ(prompt->SkinHeight(), 161);
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_FALSE(prompt->mask().isEmpty());
    const QRect button = prompt->CloseButton()->geometry();
    // The close button sits 5 pixels from the right edge and 4 from the top. For a 13-pixel button
    // its x is 232 - 13 - 5 = 214.
    EXPECT_EQ(button, QRect(232 - 13 - 5, 4, 13, 13));

    prompt->Show();
    std::vector<int> heights;
    // During the slide-in the prompt keeps a 10-pixel gap from the work area's right edge, and its
    // bottom edge stays on the work area's bottom.
    while (prompt->IsTimerActive(TIMER_POPUP_SLIDE_IN)) {
        prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
        const QRect r = prompt->geometry();
        heights.push_back(r.height());
        EXPECT_EQ(r.x(), Right() - 232 - 10);
        EXPECT_EQ(r.y() + r.height(), Bottom());
        EXPECT_TRUE(prompt->isVisible());
    }
    // There are 33 steps in all. Thirty-two steps of 5 pixels reach 160 (5 * 32), and the last
    // step clamps to the skin height of 161.
    ASSERT_EQ(heights.size(), 33u);
    EXPECT_EQ(heights.front(), 5);
    EXPECT_EQ(heights[31], 160);
    EXPECT_EQ(heights.back(), 161);
    EXPECT_EQ(prompt->State(), POPUP_STATE_HOLDING);
    EXPECT_TRUE(prompt->IsTimerActive(TIMER_POPUP_HOLD));

    // A single hold tick ends the hold, because the hold timer fires only once.
    prompt->OnTimer(TIMER_POPUP_HOLD);
    EXPECT_TRUE(prompt->IsTimerActive(TIMER_POPUP_SLIDE_OUT));
    int steps = 0;
    while (prompt->IsTimerActive(TIMER_POPUP_SLIDE_OUT)) {
        prompt->OnTimer(TIMER_POPUP_SLIDE_OUT);
        ++steps;
    }
    // The slide-out takes as many steps as the slide-in. The prompt ends hidden with a visible
    // height of 0, and its state still reads sliding out.
    EXPECT_EQ(steps, 33);
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_EQ(prompt->State(), POPUP_STATE_SLIDING_OUT);
    EXPECT_EQ(prompt->VisibleHeight(), 0);
}

TEST_F(Popups, HoverLeaveAndHideFollowTheSlideState)
{
    // slideOutSteps selects the starting point. -1 means two slide-in steps (height 10). 0 means
    // fully slid in and holding. n > 0 means the hold ended and n slide-out steps were taken, so 3
    // steps give 161 - 15 = 146.
    struct Case {
        const char* name;
        int slideOutSteps; // -1: still sliding in (two steps taken)
        enum { Hover, Leave, HideIt } action;
        int state;
        int height;
        bool slideIn, hold, slideOut, visible;
    } cases[] = {
        {"hover sliding in", -1, Case::Hover, POPUP_STATE_SLIDING_IN, 10, true, false, false, true},
        {"hover holding", 0, Case::Hover, POPUP_STATE_HOLDING, 161, false, true, false, true},
        {"hover sliding out", 3, Case::Hover, POPUP_STATE_HOLDING, 161, false, false, false, true},
        {"leave holding", 0, Case::Leave, POPUP_STATE_HOLDING, 161, false, true, false, true},
        {"leave sliding out", 3, Case::Leave, POPUP_STATE_SLIDING_OUT, 146, false, false, true, true},
        {"hide sliding in", -1, Case::HideIt, POPUP_STATE_SLIDING_IN, 10, false, false, false, false},
        {"hide holding", 0, Case::HideIt, POPUP_STATE_HOLDING, 161, false, false, false, false},
        {"hide sliding out", 3, Case::HideIt, POPUP_STATE_SLIDING_OUT, 146, false, false, false, false},
    };
    // Each case gets its own prompt, so no timer or state carries over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prompt = MakePrompt();
        prompt->Show();
        if (c.slideOutSteps < 0) {
            prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
            prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
        } else {
            SlideIn(prompt.get());
            if (c.slideOutSteps > 0) {
                prompt->OnTimer(TIMER_POPUP_HOLD);
                for (int i = 0; i < c.slideOutSteps; ++i)
                    prompt->OnTimer(TIMER_POPUP_SLIDE_OUT);
            }
        }
        // A hover during the slide-out brings the prompt back to holding at full height with no
        // timer running. A leave during the slide-out lets the slide-out go on. Hide stops every
        // timer but keeps the state and the height.
        switch (c.action) {
        case Case::Hover:
            prompt->OnMouseHover();
            break;
        case Case::Leave:
            prompt->OnMouseLeave();
            break;
        case Case::HideIt:
            prompt->Hide();
            break;
        }
        // The state, the visible height, all three timers and the visibility are checked together,
        // because each action changes some of them and leaves others.
        EXPECT_EQ(prompt->State(), c.state);
        EXPECT_EQ(prompt->VisibleHeight(), c.height);
        EXPECT_EQ(prompt->IsTimerActive(TIMER_POPUP_SLIDE_IN), c.slideIn);
        EXPECT_EQ(prompt->IsTimerActive(TIMER_POPUP_HOLD), c.hold);
        EXPECT_EQ(prompt->IsTimerActive(TIMER_POPUP_SLIDE_OUT), c.slideOut);
        EXPECT_EQ(prompt->isVisible(), c.visible);
    }
}

TEST_F(Popups, ToastAndPromptHideEachOther)
{
    auto prompt = MakePrompt();
    // A toast hides a holding prompt; the prompt's timers go on and it shows again as it slides.
    prompt->Show();
    SlideIn(prompt.get());
    // Opening a toast hides the holding prompt, but the prompt's hold timer keeps running
    // underneath.
    QPointer<CHtmlPopoDialog> toast = OpenPopoDialog(QString(), QStringLiteral("first"), QString(), kSteppedToast);
    ASSERT_TRUE(toast);
    EXPECT_FALSE(prompt->isVisible());
    EXPECT_TRUE(prompt->IsTimerActive(TIMER_POPUP_HOLD));
    // The prompt shows itself again on the first slide-out step after the hold ends.
    prompt->OnTimer(TIMER_POPUP_HOLD);
    prompt->OnTimer(TIMER_POPUP_SLIDE_OUT);
    EXPECT_TRUE(prompt->isVisible());
    delete toast.data();

    // A prompt hidden while sliding in shows again at its next step.
    prompt->Show();
    // One slide-in step, then a second toast hides the prompt. The next slide-in step below makes
    // it visible again.
    prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
    toast = OpenPopoDialog(QString(), QStringLiteral("second"), QString(), kSteppedToast);
    EXPECT_FALSE(prompt->isVisible());
    prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
    EXPECT_TRUE(prompt->isVisible());

    // A prompt hides the visible toast, which still ends and deletes itself.
    toast->show();
    // Showing a prompt page hides the toast that was made visible just before.
    prompt->OnShowPrompt(MakeResUrl(IDR_HTML_POPO).toString());
    EXPECT_FALSE(toast->isVisible());
    // The hidden toast is still driven through slide-in, hold and slide-out ticks. It stays hidden
    // throughout and still deletes itself at the end.
    for (int i = 0; i < 20; ++i)
        toast->OnTimer(TIMER_TOAST_SLIDE_IN);
    EXPECT_FALSE(toast->isVisible());
    for (int i = 0; i < 60; ++i)
        toast->OnTimer(TIMER_TOAST_HOLD);
    for (int i = 0; i < 20; ++i)
        toast->OnTimer(TIMER_TOAST_SLIDE_OUT);
    DeleteLater();
    EXPECT_TRUE(toast.isNull());

    // An empty prompt message only hides a toast.
    toast = OpenPopoDialog(QString(), QStringLiteral("third"), QString(), kSteppedToast);
    // The prompt is hidden first, so the empty message can be seen to only hide the toast without
    // starting a slide-in.
    prompt->Hide();
    // The message is posted, not sent, so it is handled only while WaitFor spins the event loop.
    port::PostMessageWith(prompt.get(), WM_SHOW_PROMPT, 0, QString());
    ASSERT_TRUE(WaitFor([&] { return !toast->isVisible(); }));
    EXPECT_FALSE(prompt->IsTimerActive(TIMER_POPUP_SLIDE_IN));
    delete toast.data();
}

TEST_F(Popups, ShowPromptMessagesRestartTheSlideWithTheNewPage)
{
    QTemporaryDir dir;
    // The space in this file name checks that the path becomes a correct file URL.
    const QString first = dir.path() + QStringLiteral("/first message.htm");
    const QString second = dir.path() + QStringLiteral("/second.htm");
    for (const QString& name : {first, second}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html><body>message</body></html>");
    }
    auto prompt = MakePrompt();
    // A new prompt loads the built-in loading page first. The test waits for it so that a later
    // address change can be seen.
    ASSERT_TRUE(WaitFor([&] { return prompt->HtmlCtrl()->url() == MakeResUrl(IDR_HTML_LOADING); }));

    port::PostMessageWith(prompt.get(), WM_SHOW_PROMPT, 0, first);
    ASSERT_TRUE(WaitFor([&] { return prompt->IsTimerActive(TIMER_POPUP_SLIDE_IN); }));
    EXPECT_TRUE(WaitFor([&] { return prompt->HtmlCtrl()->url() == QUrl::fromLocalFile(first); }));
    // Ten slide-in steps of 5 pixels each give a visible height of 50.
    for (int i = 0; i < 10; ++i)
        prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
    EXPECT_EQ(prompt->VisibleHeight(), 50);

    // A new message restarts the slide. The prompt hides with height 0, and one step brings it
    // back to 5 with the new page.
    port::PostMessageWith(prompt.get(), WM_SHOW_PROMPT, 0, second);
    ASSERT_TRUE(WaitFor([&] { return prompt->HtmlCtrl()->url() == QUrl::fromLocalFile(second); }));
    EXPECT_EQ(prompt->VisibleHeight(), 0);
    EXPECT_FALSE(prompt->isVisible());
    prompt->OnTimer(TIMER_POPUP_SLIDE_IN);
    EXPECT_EQ(prompt->VisibleHeight(), 5);

    // A path longer than the message's buffer is refused; nothing changes.
    port::PostMessageWith(prompt.get(), WM_SHOW_PROMPT, 0, QStringLiteral("/") + QString(SHOW_PROMPT_PATH_MAX, u'x'));
    // The over-long path is refused, and the refusal shows only in the trace. The page and the
    // height stay as they were.
    ASSERT_TRUE(WaitFor([&] { return ReadTrace().contains(QStringLiteral("path of 260 characters refused")); }));
    EXPECT_EQ(prompt->HtmlCtrl()->url(), QUrl::fromLocalFile(second));
    EXPECT_EQ(prompt->VisibleHeight(), 5);
}

TEST_F(Popups, ClosePressAndAppOkHideThePrompt)
{
    auto prompt = MakePrompt();
    prompt->Show();
    SlideIn(prompt.get());
    ASSERT_TRUE(prompt->isVisible());
    COwnDrawButton* button = prompt->CloseButton();
    // The pointer moves into the 13 by 13 button before the press, as a real click would.
    QTest::mouseMove(button, QPoint(5, 5));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // The button is back in its normal state after the press.
    EXPECT_EQ(button->State(), BUTTON_STATE_NORMAL);
    // The prompt hides as soon as the button is pressed, before any release.
    ASSERT_TRUE(WaitFor([&] { return !prompt->isVisible(); })); // on the press, before any release
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(100); // the leave that hiding under the pointer sends
    // Hiding through the close button stops the hold and slide-out timers, so the prompt does not
    // reappear on its own.
    EXPECT_FALSE(prompt->IsTimerActive(TIMER_POPUP_HOLD));
    EXPECT_FALSE(prompt->IsTimerActive(TIMER_POPUP_SLIDE_OUT));

    prompt->Show();
    SlideIn(prompt.get());
    // An "OK" command from the page hides the prompt in the same way as the close button.
    prompt->HtmlCtrl()->OnAppCmd(QStringLiteral("OK"));
    EXPECT_FALSE(prompt->isVisible());
}

// With no skin pictures in the folder, the prompt's size and mask are empty. The slide-in still
// runs and leaves a 0 by 0 window.
TEST_F(Popups, MissingSkinLeavesThePromptAtSizeZero)
{
    QTemporaryDir empty;
    SetSkinFolder(empty.path());
    auto prompt = MakePrompt();
    EXPECT_EQ(prompt->SkinWidth(), 0);
    EXPECT_EQ(prompt->SkinHeight(), 0);
    EXPECT_TRUE(prompt->mask().isEmpty());
    prompt->Show();
    SlideIn(prompt.get());
    EXPECT_EQ(prompt->geometry().size(), QSize(0, 0));
}

// ---- the message page ----------------------------------------------------------------------

// A stored message from a hostile feed reaches the prompt as the history shows it: the view's
// address is the stored file, the feed's markup is text, nothing runs, and its link goes to the
// desktop's browser.
TEST_F(Popups, StoredMessageShowsAsTextRunsNothingAndOpensItsLinkOutside)
{
    // The work area is the real primary screen minus 40 pixels at the bottom, so the prompt
    // appears on screen for the screenshot.
    m_shell.workArea = QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -40);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/MsgHistory/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The feed's image on a web server of its own.
    QImage logo(24, 16, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/www")));
    ASSERT_TRUE(logo.save(dir.path() + QStringLiteral("/www/logo.png")));
    // The feed's logo is served over HTTP from its own folder. Its access log later proves the
    // image was fetched from the web.
    testsupport::Peer web(QStringLiteral("nginx_harness.py"), {QStringLiteral("--root"), dir.path() + QStringLiteral("/www")}, kPeerReady);
    ASSERT_TRUE(web.IsReady()) << web.Error().toStdString();
    const QString stored = folder + QStringLiteral("m1.xml");
    // The title and the description carry scripts and an onerror handler. CDATA keeps the raw
    // markup in the stored XML as text.
    const QString title = QStringLiteral("<script>document.body.id='ran'</script><b id=\"bold\">新版发布</b>");
    const QString description =
        QStringLiteral("<img src=x onerror=\"document.body.id='ran'\"><script>document.body.id='ran'</script>\n第二行");
    const QString escape = QStringLiteral("<![CDATA[%1]]>");
    // The item link's &amp; becomes & when parsed, which is the address the link opener is
    // expected to receive.
    const QByteArray rss = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><guid>m1</guid>"
        "<title>%1</title><description>%2</description><link>http://127.0.0.1:9/news?a=1&amp;b=2</link>"
        "<pubDate>Thu, 17 Dec 2026 05:00:00 GMT</pubDate>"
        "<image><url>%3</url><title>Logo</title><link>http://127.0.0.1:9/</link></image>"
        "</channel></rss>").arg(escape.arg(title), escape.arg(description), web.Url(QStringLiteral("/logo.png"))).toUtf8();
    {
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rss);
    }
    // Loading the history folder must find exactly the one stored message.
    CHistoryCenter history(folder);
    history.LoadAll();
    ASSERT_EQ(history.GetCount(), 1);

    auto prompt = MakePrompt();
    // The message page maker builds the prompt's page. The link opener only records URLs here, so
    // nothing leaves the test.
    prompt->SetPageMaker(&MakeMsgPromptHtml);
    std::vector<QUrl> opened;
    prompt->HtmlCtrl()->SetLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    // The receiver carries a history item to this prompt. ShowHistoryItem shows item 0 through it.
    const auto receiver = CPromptReceiver::Create(prompt.get());
    ASSERT_TRUE(ShowHistoryItem(history, 0, receiver.get()));

    QWebEnginePage* page = prompt->HtmlCtrl()->page();
    const auto dom = [&](const char* script) {
        return Eval(page, QString::fromUtf8(script), QWebEngineScript::ApplicationWorld);
    };
    const QUrl fileUrl = QUrl::fromLocalFile(stored);
    // The page counts as ready only when the view's address is the stored file, the document is
    // complete and the heading exists.
    ASSERT_TRUE(WaitFor([&] {
        return page->url() == fileUrl && dom("document.readyState").toString() == QLatin1String("complete")
            && dom("document.querySelector('h1') ? 1 : 0").toInt() == 1;
    }));
    EXPECT_EQ(dom("document.URL").toUrl(), fileUrl);
    // The heading's text equals the raw title, tags and all, which shows that the feed's markup
    // became text.
    EXPECT_EQ(dom("document.querySelector('h1').textContent").toString(), title);
    EXPECT_EQ(dom("document.querySelector('.description').textContent").toString(), description);
    EXPECT_EQ(dom("document.title").toString(), title);
    // The feed's markup created no script, bold, frame or plug-in element. The one image is the
    // page's own logo.
    EXPECT_EQ(dom("document.querySelectorAll('script, b, iframe, object, embed').length").toInt(), 0);
    EXPECT_EQ(dom("document.querySelectorAll('img').length").toInt(), 1);
    // The image is fetched from the web and shows.
    EXPECT_TRUE(WaitFor([&] { return dom("document.querySelector('img').complete").toBool(); }));
    // The logo's natural width of 24 matches the served picture, so it really loaded.
    EXPECT_EQ(dom("document.querySelector('img').naturalWidth").toInt(), 24);
    EXPECT_TRUE(WaitFor([&] {
        const auto requests = testsupport::ReadAccessLog(web.Value(QStringLiteral("log")));
        return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.uri == QLatin1String("/logo.png"); });
    }));
    // Nothing of the page ran, and the page's world has no script object.
    QTest::qWait(300);
    // The body id would read "ran" if any of the feed's scripts had run.
    EXPECT_EQ(dom("document.body.id").toString(), QString());
    // These checks run in the page's main world, where a script bridge would be visible. Neither
    // bridge function is present there.
    EXPECT_NE(Eval(page, QStringLiteral("typeof window.__zqnCallFunction")).toString(), QStringLiteral("function"));
    EXPECT_NE(Eval(page, QStringLiteral("typeof (window.external && window.external.AddTask)")).toString(),
              QStringLiteral("function"));

    // A click on the link opens it outside; the view stays on the message.
    prompt->Show();
    // The prompt is slid fully in before the click, so the link is on screen.
    SlideIn(prompt.get());
    // The page's own script is off; the test clicks from its own world.
    dom("document.querySelector('a').click()");
    // The click reaches the link opener instead of navigating the view.
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("http://127.0.0.1:9/news?a=1&b=2")));
    QTest::qWait(300);
    // After the click the view still shows the stored file.
    EXPECT_EQ(page->url(), fileUrl);

    // Hiding and showing again keeps the page.
    prompt->Hide();
    // Hiding and showing the prompt again does not reload or replace the message page.
    prompt->Show();
    SlideIn(prompt.get());
    QTest::qWait(500);
    EXPECT_EQ(page->url(), fileUrl);
    EXPECT_EQ(dom("document.querySelector('h1') ? document.querySelector('h1').textContent : ''").toString(), title);

    // The screenshot of the prompt with the message.
    const QString shots = QDir(testsupport::BinaryDir()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(shots);
    // The grab covers the window's frame plus 20 pixels on each side. Window id 0 grabs that
    // region from the whole screen.
    const QRect r = prompt->frameGeometry().adjusted(-20, -20, 20, 20);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(shot.save(shots + QStringLiteral("/prompt-message.png")));

    // A file that is not a message shows nothing; the view keeps the message.
    const QString other = folder + QStringLiteral("other.xml");
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><body>not a message</body></html>");
    }
    // The posted path points at a file that is not a message. No page is made for it, and the view
    // keeps the message.
    ASSERT_TRUE(receiver->PostShowPrompt(other));
    ASSERT_TRUE(WaitFor([&] { return ReadTrace().contains(QStringLiteral("no page for ")); }));
    EXPECT_EQ(page->url(), fileUrl);
}

// ---- skin helpers ------------------------------------------------------------------------

TEST(Skin, BitmapToRegionKeepsEveryPixelButPureWhite)
{
    // Builds an RGB32 image whose pixel colours come from the callback, given x and y.
    const auto image = [](int w, int h, auto colour) {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, colour(x, y));
        return img;
    };
    // The rectangles of a QRegion do not overlap, so summing their areas gives the covered area.
    const auto area = [](const QRegion& r) {
        qint64 sum = 0;
        for (const QRect& rect : r)
            sum += qint64(rect.width()) * rect.height();
        return sum;
    };
    const QRgb white = qRgb(255, 255, 255);
    const QRgb black = qRgb(0, 0, 0);
    const QRgb nearWhite = qRgb(255, 255, 254);

    // An all-white picture yields an empty region, because white is the one colour that is cut
    // out.
    EXPECT_TRUE(BitmapToRegion(image(232, 161, [&](int, int) { return white; })).isEmpty());
    // Two regions are equal when their XOR is empty.
    const auto same = [](const QRegion& a, const QRegion& b) { return a.xored(b).isEmpty(); };
    EXPECT_TRUE(same(BitmapToRegion(image(232, 161, [&](int, int) { return black; })), QRegion(0, 0, 232, 161)));
    // A pixel that is almost white is kept, since only the exact colour 255, 255, 255 is removed.
    EXPECT_TRUE(same(BitmapToRegion(image(3, 1, [&](int, int) { return nearWhite; })), QRegion(0, 0, 3, 1)));
    // Alternating columns: far more than one batch of rectangles.
    const QRegion stripes = BitmapToRegion(image(232, 161, [&](int x, int) { return x % 2 ? white : black; }));
    EXPECT_EQ(area(stripes), 116 * 161);
    EXPECT_TRUE(stripes.contains(QPoint(0, 160)));
    EXPECT_FALSE(stripes.contains(QPoint(1, 0)));
    // A null image gives an empty region instead of failing.
    EXPECT_TRUE(BitmapToRegion(QImage()).isEmpty());

    // The shipped shape: the skin's rectangle without its rounded corners.
    const QRegion shape = BitmapToRegion(LoadSkinBitmap(IDB_SKIN_SHAPE));
    EXPECT_EQ(shape.boundingRect(), QRect(0, 0, 232, 161));
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_TRUE(shape.contains(QPoint(116, 80)));
}

TEST(Skin, PicturesOfTheSkinLoadAndMissingOnesAreNull)
{
    // The skin picture and its bitmaps have fixed sizes. The prompt's 232 by 161 and the close
    // button's 13 by 13 come from these.
    const QImage skin = LoadSkinPicture();
    EXPECT_EQ(skin.size(), QSize(232, 161));
    EXPECT_EQ(LoadSkinBitmap(IDB_CAPTION_ICON).size(), QSize(16, 16));
    EXPECT_EQ(LoadSkinBitmap(IDB_CLOSE_NORMAL).size(), QSize(13, 13));
    EXPECT_EQ(LoadSkinBitmap(IDB_CLOSE_ACTIVE).size(), QSize(13, 13));
    // An unknown bitmap id gives a null image, and an unknown string id gives an empty string.
    EXPECT_TRUE(LoadSkinBitmap(999).isNull());
    EXPECT_EQ(LoadTableString(IDS_SKIN_CAPTION), QStringLiteral("Orvik消息中心"));
    EXPECT_EQ(LoadTableString(IDS_SKIN_FONT_FACE), QStringLiteral("宋体"));
    EXPECT_TRUE(LoadTableString(1).isEmpty());
}

TEST(Skin, FontDpiSetsTheCaptionFont)
{
    // Only a DPI of 120 gives a 14-pixel caption font. 0, 96 and 144 all give 12.
    struct {
        int dpi;
        int pixels;
    } cases[] = {{0, 12}, {96, 12}, {120, 14}, {144, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(CaptionFontPixels(c.dpi), c.pixels) << c.dpi;
    // When QT_FONT_DPI is set, GetFontDPI must report it, and the caption font follows the same
    // rule as in the table.
    const QByteArray forced = qgetenv("QT_FONT_DPI");
    if (!forced.isEmpty()) {
        EXPECT_EQ(GetFontDPI(), forced.toInt());
        EXPECT_EQ(CaptionFontPixels(GetFontDPI()), forced.toInt() == 120 ? 14 : 12);
    } else {
        EXPECT_EQ(GetFontDPI(), 96); // the test display's
    }
}

// ---- screenshots -------------------------------------------------------------------------

TEST_F(Popups, ScreenshotsOfAToastMidHoldAndThePromptAtFullHeight)
{
    // A real screen region is needed, so the grab captures the popups where they are drawn.
    m_shell.workArea = QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -40);
    const QString folder = QDir(testsupport::BinaryDir()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    // Waits, grabs the window's frame with a 20-pixel margin, saves the picture and returns it for
    // pixel checks.
    const auto grab = [&](QWidget* w, const QString& name) {
        QTest::qWait(300); // let the compositor draw the last frame
        const QRect r = w->frameGeometry().adjusted(-20, -20, 20, 20);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(folder + u'/' + name));
        return shot;
    };

    QPointer<CHtmlPopoDialog> toast =
        OpenPopoDialog(QString(), QStringLiteral("<center><p>《晨报》2026-12-17 下载完成</p></center>"), QString(), kSteppedToast);
    ASSERT_TRUE(toast);
    ASSERT_TRUE(LoadedToast(toast));
    // The toast is slid fully in, then held for 30 of its 60 hold ticks, so the shot falls midway
    // through the hold.
    for (int i = 0; i < TOAST_SLIDE_STEPS; ++i)
        toast->OnTimer(TIMER_TOAST_SLIDE_IN);
    for (int i = 0; i < 30; ++i)
        toast->OnTimer(TIMER_TOAST_HOLD);
    // The shot waits until the text is in the page's Content element.
    ASSERT_TRUE(WaitFor([&] { return Eval(toast->Page(), QStringLiteral("document.getElementById('Content').innerText"),
                                          QWebEngineScript::ApplicationWorld).toString().contains(QStringLiteral("下载完成")); }));
    grab(toast, QStringLiteral("toast-mid-hold.png"));
    delete toast.data();

    // The prompt shows its loading page, slid in to the full skin height of 161.
    auto prompt = MakePrompt();
    ASSERT_TRUE(WaitFor([&] { return prompt->HtmlCtrl()->url() == MakeResUrl(IDR_HTML_LOADING); }));
    prompt->Show();
    SlideIn(prompt.get());
    ASSERT_EQ(prompt->geometry().height(), 161);
    const QPixmap shot = grab(prompt.get(), QStringLiteral("prompt-full-height.png"));
    // The skin's caption shows at the top of the window (its blue, not the desktop's black).
    const QImage image = shot.toImage();
    // The shot has a 20-pixel margin, so window point 120, 12 is at 140, 32 in the picture.
    const QColor caption = image.pixelColor(20 + 120, 20 + 12);
    EXPECT_GT(caption.blue(), caption.red());
}

int main(int argc, char** argv)
{
    // Runs every test through the support runner.
    return RunTests(argc, argv);
}
