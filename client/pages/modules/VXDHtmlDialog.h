#pragma once

// The web module page: a publisher's page inside the main window, with a loading page, an error
// page, a repeat guard for navigation, script errors silenced in every frame, and the back /
// forward / stop / refresh strip on top.

#include <cstdint>
#include <functional>

#include <QPointer>
#include <QString>

#include "client/pages/DHtmlDialogEx.h"
#include "client/pages/modules/ModulePagesDef.h"

class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class CVXDHtmlDialogToolbar;

class CVXDHtmlDialog final : public CDHtmlDialogEx {
    Q_OBJECT
public:
    // The system's 32-bit millisecond tick (tests step it).
    using TickSource = std::function<std::uint32_t()>;

    explicit CVXDHtmlDialog(QWidget* parent, TickSource tick = {});
    ~CVXDHtmlDialog() override;

    // Loads url unless the same url was loaded less than WEBPAGE_RENAVIGATE_MS ago and shows.
    void NavigateTo(const QString& url);
    // Shows one of the program's pages ("res://<program>/<id>"); false without a program path.
    bool LoadResourcePage(int id);

    int GetState() const { return m_nState; }
    const QString& GetModuleUrl() const { return m_strModuleUrl; }
    std::uint32_t GetNavFlags() const { return m_nNavFlags; }
    CVXDHtmlDialogToolbar* Toolbar() const { return m_pToolbar; }

    // The browser's commands, as the strip's links call them.
    void GoBack();
    void GoForward();
    void Stop();
    void Refresh();

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnLoadStarted();
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnUrlChanged(const QUrl& url);
    void OnCommandStateChange(int command, bool enable);
    void ReadCommandStates();
    void OnNewWindow(QWebEngineNewWindowRequest& request);
    void ShowErrorPage();
    void RecalcLayout();

    TickSource m_tick;
    int m_nState = WEBPAGE_STATE_LOADING;
    QString m_strModuleUrl;
    CVXDHtmlDialogToolbar* m_pToolbar = nullptr; // a child of the page
    std::uint32_t m_nNavFlags = 0;
    std::uint32_t m_nLastNavigate = 0;
    // The document shown is one of the program's pages (the next commit clears the history).
    bool m_bResourcePageShown = false;
};
