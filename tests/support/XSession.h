#pragma once

// A display of a test's own: an Xvfb server on a free display number with the openbox window
// manager running on it, so that maximising, minimising and closing windows behave as on a
// desktop. Both end with the XSession object (and with the test process, should it die).
//
//   testsupport::XSession x(QSize(1280, 1024));
//   ASSERT_TRUE(x.IsReady()) << x.Error();
//   qputenv("DISPLAY", x.Display().toUtf8());
//
// GuiTestEnvironment (below) does that once for a test program and makes its QApplication.

#include <QSize>
#include <QString>

#include <sys/types.h>

#include <gtest/gtest.h>

#include <memory>

class QApplication;

namespace testsupport {

class XSession final {
public:
    explicit XSession(QSize screen);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool IsReady() const { return m_ready; }
    QString Error() const { return m_error; }
    // ":<n>"
    QString Display() const { return m_display; }

private:
    bool StartServer(QSize screen);
    bool StartWindowManager();

    pid_t m_server = -1;
    pid_t m_windowManager = -1;
    QString m_display;
    QString m_error;
    bool m_ready = false;
};

// Runs a command line through the shell with DISPLAY set; its exit status and stdout.
struct St_CommandResult {
    int status = -1;
    QString output;
};
St_CommandResult RunCommand(const QString& commandLine);

// The id of a visible window of process pid whose title is name exactly, or empty.
QString VisibleWindowNamed(qint64 pid, const QString& name);

// For a test program of windows: an XSession of its own, DISPLAY pointing at it, and the
// program's QApplication. Register it before the tests run:
//   static auto* const kGui = testsupport::GuiTestEnvironment::Install();
class GuiTestEnvironment final : public testing::Environment {
public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;

    static GuiTestEnvironment* Install();
    void SetUp() override;
    void TearDown() override;
    const XSession& Session() const { return *m_session; }

private:
    std::unique_ptr<XSession> m_session;
    std::unique_ptr<QApplication> m_application;
};

} // namespace testsupport
