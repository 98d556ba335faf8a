#pragma once

// A script function that a page handed to the script object: it stays in the page under its
// token and is called there by runJavaScript, in call order; a page that has gone is skipped.

#include <QPointer>
#include <QWebEnginePage>

#include "client/platform/PlatformShell.h"

class CPageFunction final : public IUserStateCallback {
public:
    CPageFunction(QWebEnginePage* page, int token) : m_page(page), m_token(token) {}

    bool Invoke(std::uint32_t state, const QString& description) override;

private:
    QPointer<QWebEnginePage> m_page;
    int m_token;
};
