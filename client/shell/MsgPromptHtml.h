#pragma once

#include <QString>

// The page the prompt view shows for a stored message, made by the stylesheet MsgPrompt.xsl:
// title, date, the image when its address is http or https, the description as plain text and
// the link (http or https), which the view opens in the desktop's browser. Every text of the
// message is escaped; the page allows no script. Empty when the file is not a message.
QString MakeMsgPromptHtml(const QString& messageFile);
