#include "client/platform/TraceMask.h"

#include <QRegularExpression>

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

} // namespace

bool IsSecretFieldName(QStringView name)
{
    return name.compare(u"authenticcode", Qt::CaseInsensitive) == 0 || name.contains(u"password", Qt::CaseInsensitive)
        || name.contains(u"pwd", Qt::CaseInsensitive);
}

QString MaskTraceXml(QStringView xmlView)
{
    const QString xml = xmlView.toString();
    // An opening tag (not a closing, a declaration or a self-closed one) and its name.
    static const QRegularExpression openTag(QStringLiteral(R"(<([A-Za-z_][\w.:\-]*)(\s[^<>]*)?>)"));
    QString out;
    out.reserve(xml.size());
    qsizetype pos = 0;
    while (pos < xml.size()) {
        const QRegularExpressionMatch match = openTag.match(xml, pos);
        if (!match.hasMatch() || match.capturedView(0).endsWith(u"/>")) {
            const qsizetype next = match.hasMatch() ? match.capturedEnd(0) : xml.size();
            out += xml.mid(pos, next - pos);
            pos = next;
            continue;
        }
        const QStringView name = match.capturedView(1);
        const qsizetype contentStart = match.capturedEnd(0);
        out += xml.mid(pos, contentStart - pos);
        pos = contentStart;
        if (!IsSecretFieldName(name))
            continue;
        // The content runs to the matching closing tag; without one, to the next tag.
        const QString closing = QStringLiteral("</") + name.toString();
        qsizetype end = xml.indexOf(closing, contentStart);
        while (end >= 0) {
            const qsizetype after = end + closing.size();
            if (after >= xml.size() || xml[after] == u'>' || xml[after].isSpace())
                break;
            end = xml.indexOf(closing, after);
        }
        if (end < 0) {
            end = xml.indexOf(u'<', contentStart);
            if (end < 0)
                end = xml.size();
        }
        out += Hidden(xml.mid(contentStart, end - contentStart));
        pos = end;
    }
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
