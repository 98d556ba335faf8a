#pragma once

// The module pages of the main window: the page factory behind window.external.AddModule, the
// settings page singleton, the timers the settings page re-arms, and the address a web module
// page loads with the user's session. UI thread only.

#include <QPointer>
#include <QString>

class QWidget;
class CClientContext;
class CVXConfigDialog;

// The result AddModule hands to the script: 0 registered, 1 the id was registered already,
// E_FAIL for id 0 or one over 16 bits, without a main window, when no page was made, or for a
// web module whose address is not http(s).
int CreateModuleDialog(CClientContext* context, int id, const QString& url);

// The settings page of the slot, created as a child page of parent on first request.
CVXConfigDialog* GetConfigDialog(QPointer<CVXConfigDialog>& slot, QWidget* parent);

// After the settings were applied: the cleanup timer, the automatic download while logged in,
// the download manager's cache folder. 0.
int ResetOptionTimers(CClientContext* context);

// The registered address with the session query (authParam, "authenticcode=<code>") before any
// "#", after "&" when the part before it holds a "?", else after "?".
QString AppendAuthenticQuery(const QString& url, const QString& authParam);
// The address a web module loads: with the session query only on the home publisher's origins.
QString MakeWebModuleUrl(CClientContext* context, const QString& registeredUrl);

// SelectPage's step for a web module page.
void LoadWebModule(QWidget* page, const QString& registeredUrl);

// ID_CONFIG: brings the open settings page forward, else runs one modally without a parent.
void ShowConfigDialog();

// Fills the module entries of PageMakers().
void InstallModulePages();
