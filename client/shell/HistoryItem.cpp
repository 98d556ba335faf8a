/*
 * Fills a HistoryItem from a stored message document. The document must load and must hold both
 * the channel node and its image node. Each field then takes the text of the child element with
 * the same name under one of those nodes.
 */
#include "client/shell/HistoryItem.h"

#include <utility>

#include "client/core/XmlHelper.h"
#include "client/shell/MsgCenterDefs.h"

namespace {

// A non-empty text replaces the field; an empty or missing one leaves it.
void ReadField(const port::XmlNode& parent, QStringView name, QString& field)
{
    QString text;
    // A failed lookup or an empty text leaves the field as it was. So loading into an item that
    // was used before keeps its old values for missing elements.
    if (GetXPathText(parent, name, text) && !text.isEmpty())
        field = std::move(text);
}

} // namespace

int HistoryItem::Load(const QString& path)
{
    const port::XmlDocument doc = LoadXmlFile(path);
    if (!doc)
        return 0;
    const port::XmlNode channel = SelectFirstNode(MSGDOC_CHANNEL_XPATH, doc);
    const port::XmlNode image = SelectFirstNode(MSGDOC_IMAGE_XPATH, doc);
    if (!channel || !image)
        return 0;
    // file is set only after both nodes are found, so a refused file leaves the item unchanged.
    file = path;
    const std::pair<QStringView, QString*> channelFields[] = {
        {u"title", &title},       {u"description", &description}, {u"link", &link}, {u"language", &language},
        {u"copyright", &copyright}, {u"pubDate", &pubDate},         {u"guid", &guid},
    };
    for (const auto& [name, field] : channelFields)
        ReadField(channel, name, *field);
    const std::pair<QStringView, QString*> imageFields[] = {
        {u"url", &imageUrl}, {u"title", &imageTitle}, {u"link", &imageLink}};
    for (const auto& [name, field] : imageFields)
        ReadField(image, name, *field);
    return 1;
}
