#pragma once

// The proxy login asked when a text request meets a 407: one dialog at a time on the UI thread
// (proxy, realm, user name, password). A request thread waits for the answer; at exit every
// waiting request is answered "cancelled", so no thread waits for a UI that has gone.

#include <optional>

#include <QDialog>
#include <QString>

#include "client/core/HttpWrap.h"

class QLineEdit;

class CProxyCredentialsDlg final : public QDialog {
    Q_OBJECT
public:
    CProxyCredentialsDlg(const QString& proxy, const QString& realm, QWidget* parent = nullptr);
    ~CProxyCredentialsDlg() override;
    // The entered login; the password field is emptied as it is read.
    St_ProxyCredentials TakeCredentials();

private:
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
};

// Installs the hook of the text requests (SetProxyCredentialsHook); call on the UI thread.
// The dialog is replaced by ask in tests.
using ProxyCredentialsAsk = std::function<std::optional<St_ProxyCredentials>(const QString& proxy, const QString& realm)>;
void InstallProxyCredentialsPrompt(ProxyCredentialsAsk ask = {});
// Answers every waiting and later request "cancelled" and closes an open dialog (exit).
void CancelProxyCredentialPrompts();
// Removes the hook (after the exit).
void RemoveProxyCredentialsPrompt();
