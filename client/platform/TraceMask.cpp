#include "client/platform/TraceMask.h"

#include <vector>

#include <QHash>

#include "client/platform/PlatformConst.h"

namespace {

const QString& MaskText()
{
    static const QString text = QString::fromLatin1(TRACE_MASK_TEXT);
    return text;
}

// What a hidden value becomes: nothing stays nothing, anything else the same asterisks.
QString Hidden(QStringView value)
{
    return value.isEmpty() ? QString() : MaskText();
}

// Tag names: an ASCII letter or "_", then ASCII letters, digits and "_.:-".
bool IsNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_';
}

bool IsNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return IsNameStart(c) || (u >= u'0' && u <= u'9') || u == u'.' || u == u':' || u == u'-';
}

bool IsAsciiBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

qsizetype NameEnd(QStringView text, qsizetype pos)
{
    while (pos < text.size() && IsNameChar(text[pos]))
        ++pos;
    return pos;
}

// An opening tag: "<" name, then ">" or a blank and anything but "<" and ">" up to ">".
struct St_OpenTag {
    QStringView name;
    qsizetype end = 0; // after ">"
    bool selfClosed = false;
};

bool ParseOpenTag(QStringView text, qsizetype lt, St_OpenTag& tag)
{
    if (lt + 1 >= text.size() || !IsNameStart(text[lt + 1]))
        return false;
    const qsizetype nameEnd = NameEnd(text, lt + 2);
    qsizetype pos = nameEnd;
    if (pos < text.size() && IsAsciiBlank(text[pos])) {
        while (pos < text.size() && text[pos] != u'<' && text[pos] != u'>')
            ++pos;
    }
    if (pos >= text.size() || text[pos] != u'>')
        return false;
    tag.name = text.sliced(lt + 1, nameEnd - lt - 1);
    tag.end = pos + 1;
    tag.selfClosed = text[pos - 1] == u'/';
    return true;
}

// Where each closing tag "</name" (followed by ">", a blank or the end) starts, by name: found in
// one pass over the text on first use; each name's positions are then taken in order, so every
// lookup goes on where the last one for that name stopped.
class CClosingTags final {
public:
    explicit CClosingTags(QStringView text) : m_text(text) {}

    // The first closing tag of name at or after from; -1 when none.
    qsizetype Find(QStringView name, qsizetype from)
    {
        if (!m_indexed)
            Index();
        const auto it = m_positions.find(name);
        if (it == m_positions.end())
            return -1;
        St_Positions& entry = it.value();
        while (entry.next < entry.starts.size() && entry.starts[entry.next] < from)
            ++entry.next;
        return entry.next < entry.starts.size() ? entry.starts[entry.next] : -1;
    }

private:
    struct St_Positions {
        std::vector<qsizetype> starts;
        std::size_t next = 0;
    };

    void Index()
    {
        m_indexed = true;
        for (qsizetype pos = m_text.indexOf(u"</"); pos >= 0; pos = m_text.indexOf(u"</", pos + 2)) {
            const qsizetype nameEnd = NameEnd(m_text, pos + 2);
            if (nameEnd == pos + 2)
                continue;
            if (nameEnd < m_text.size() && m_text[nameEnd] != u'>' && !m_text[nameEnd].isSpace())
                continue;
            m_positions[m_text.sliced(pos + 2, nameEnd - pos - 2)].starts.push_back(pos);
        }
    }

    QStringView m_text;
    bool m_indexed = false;
    QHash<QStringView, St_Positions> m_positions;
};

} // namespace

bool IsSecretFieldName(QStringView name)
{
    return name.compare(u"authenticcode", Qt::CaseInsensitive) == 0 || name.contains(u"password", Qt::CaseInsensitive)
        || name.contains(u"pwd", Qt::CaseInsensitive);
}

QString MaskTraceXml(QStringView xml)
{
    QString out;
    out.reserve(xml.size());
    CClosingTags closings(xml);
    qsizetype copied = 0; // xml before this is in out
    qsizetype pos = 0;
    while ((pos = xml.indexOf(u'<', pos)) >= 0) {
        St_OpenTag tag;
        if (!ParseOpenTag(xml, pos, tag)) {
            ++pos;
            continue;
        }
        pos = tag.end;
        if (tag.selfClosed || !IsSecretFieldName(tag.name))
            continue;
        // The content runs to the matching closing tag; without one, to the next tag.
        qsizetype end = closings.Find(tag.name, tag.end);
        if (end < 0)
            end = xml.indexOf(u'<', tag.end);
        if (end < 0)
            end = xml.size();
        out += xml.sliced(copied, tag.end - copied);
        out += Hidden(xml.sliced(tag.end, end - tag.end));
        copied = pos = end;
    }
    out += xml.sliced(copied);
    return out;
}

QString MaskFormData(QStringView form)
{
    QString out;
    out.reserve(form.size());
    qsizetype pos = 0;
    while (pos < form.size()) {
        qsizetype end = form.indexOf(u'&', pos);
        if (end < 0)
            end = form.size();
        const QStringView field = form.mid(pos, end - pos);
        const qsizetype equals = field.indexOf(u'=');
        if (equals >= 0 && IsSecretFieldName(field.left(equals))) {
            out += field.left(equals + 1);
            out += Hidden(field.mid(equals + 1));
        } else {
            out += field;
        }
        if (end < form.size())
            out += u'&';
        pos = end + 1;
    }
    return out;
}
