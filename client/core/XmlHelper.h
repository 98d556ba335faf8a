#pragma once

#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringView>

#include "port/XmlDom.h"

// The XML helpers every part of the client reads and writes its XML through.
//
// Documents and nodes are port::XmlDocument / port::XmlNode handles (null = none); a handle keeps
// its document alive. A parse error never leaves the layer: the document is null and the error is
// traced. An invalid XPath matches nothing. A failure of the DOM itself (a null node where one is
// needed to build, a removal that is not of a child) throws port::XmlError; reading functions
// answer a null node with their failure value instead.

// Texts the builders write.
inline constexpr char16_t XML_INDENT_LINE_BREAK[] = u"\r\n";
inline constexpr char16_t XML_INDENT_TAB = u'\t';

using port::XmlEscape;

// Fetches the content at an http or https address for LoadXmlFile; true when content holds it.
// Installed once at start-up by the text request wrapper.
using XmlUrlLoader = std::function<bool(const QString& url, QByteArray& content)>;
void SetXmlUrlLoader(XmlUrlLoader loader);

// The C run-time's wide atoi: white space, an optional sign, digits (none: 0); clamped to int.
int LeadingInt(QStringView text);

// Creation, loading and saving.
port::XmlDocument CreateXmlDocument();
port::XmlDocument LoadXmlString(QStringView xml);
port::XmlDocument LoadXmlFile(const QString& pathOrUrl);
int SaveXmlFile(const port::XmlDocument& doc, const QString& path);

// Selection and reading; the context may be a document or any node.
port::XmlNode SelectSingleNode(QStringView xpath, const port::XmlNode& context);
port::XmlNodeList SelectNodes(QStringView xpath, const port::XmlNode& context);
port::XmlNode SelectFirstNode(QStringView xpath, const port::XmlNode& context);
int GetNodeText(const port::XmlNode& node, QString& text);
int GetNodeXml(const port::XmlNode& node, QString& text);
QString GetNodeXmlString(const port::XmlNode& node);
int GetNodeInt(const port::XmlNode& node, int defaultValue);
int GetXPathText(const port::XmlNode& context, QStringView xpath, QString& text);
QString GetXPathTextDef(const port::XmlNode& context, QStringView xpath, const QString& defaultText);
int GetXPathInt(const port::XmlNode& context, QStringView xpath, int defaultValue);

// Building.
int AppendIndentation(const port::XmlNode& node, bool lineBreak, int tabs);
int CopyXmlChildren(const port::XmlNode& target, const port::XmlNode& source, int depth);
int AppendXmlFragment(const port::XmlNode& target, QStringView xml);
int InsertXmlFragmentBefore(const port::XmlNode& reference, QStringView xml);
int RemoveChildByXPath(const port::XmlNode& node, QStringView xpath);
int SetChildText(const port::XmlNode& node, const QString& name, const QString& text);
int SetChildInt(const port::XmlNode& node, const QString& name, std::int32_t value);
