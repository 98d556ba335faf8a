/*
 * Builds the prompt page of a stored message by applying the compiled-in stylesheet to it. Any
 * failure gives an empty string. Failures in parsing the stylesheet or in the transform are also
 * traced.
 */
#include "client/shell/MsgPromptHtml.h"

#include <optional>

#include <QFile>

#include "client/core/XmlHelper.h"
#include "client/core/btrace.h"
#include "client/shell/MsgCenterDefs.h"
#include "port/XmlXslt.h"

namespace {

constexpr char kStylesheetResource[] = ":/shell/MsgPrompt.xsl";

} // namespace

QString MakeMsgPromptHtml(const QString& messageFile)
{
    // An http or https address is refused; only local files are transformed.
    if (IsHttpUrl(messageFile))
        return {};
    const port::XmlDocument message = LoadXmlFile(messageFile);
    if (!message || !SelectFirstNode(MSGDOC_CHANNEL_XPATH, message) || !SelectFirstNode(MSGDOC_IMAGE_XPATH, message))
        return {};
    QFile file(QString::fromLatin1(kStylesheetResource));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString error;
    const port::XmlDocument stylesheet = port::XmlDocument::ParseBytes(file.readAll(), {}, &error);
    std::optional<QString> html;
    if (stylesheet)
        html = port::XsltTransform(message, stylesheet, &error);
    // A stylesheet that does not parse leaves html empty and fills error, so both kinds of failure
    // are traced here.
    if (!html) {
        TraceCall(__FILE__, __LINE__, "The prompt page of %s cannot be made: %s", messageFile, error);
        return {};
    }
    return *html;
}
