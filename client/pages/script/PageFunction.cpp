/*
 * Runs the page's stored function under its token with the state as a number and the description;
 * false once the page is gone.
 */
#include "client/pages/script/PageFunction.h"

#include <QJsonArray>

#include "client/pages/PageBridge.h"

bool CPageFunction::Invoke(std::uint32_t state, const QString& description)
{
    if (!m_page)
        return false;
    m_page->runJavaScript(CallFunctionScript(m_token, QJsonArray{static_cast<double>(state), description}));
    return true;
}
