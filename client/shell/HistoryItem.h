#pragma once

#include <QString>

// One stored message of the history; every field is empty when its element is missing or empty.
class HistoryItem {
public:
    virtual ~HistoryItem() = default;

    // 1 when the file is a message document ("//rss/channel" and "//rss/channel/image" both
    // there): the fields are filled and file is the path given; else 0.
    int Load(const QString& path);

    QString guid;
    QString file; // full path of the stored file
    QString title;
    QString link;
    QString description;
    QString language;
    QString copyright;
    QString pubDate;
    QString imageUrl;
    QString imageTitle;
    QString imageLink;
};
