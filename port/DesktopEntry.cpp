/*
 * Builds and parses the Exec values of desktop entry files and reads one key from the "[Desktop
 * Entry]" group. MakeExecValue quotes the program only when it must, doubles '%', appends extra
 * arguments as given, then applies the string escapes. ParseExecValue undoes the string escapes
 * first, then splits on spaces, tabs and newlines, and refuses malformed quoting by answering
 * nullopt. ReadDesktopEntryKey returns the trimmed value of the first matching key line.
 */
#include "port/DesktopEntry.h"

#include <QFile>

namespace port {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kEscape = u'\\';
constexpr char16_t kFieldCode = u'%';
constexpr char kDesktopGroup[] = "[Desktop Entry]";

bool IsQuotedEscape(QChar c)
{
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

bool IsExecSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// An argument holding one of the characters the Desktop Entry rules reserve (or "=", which a
// program path may not hold bare) must be quoted.
bool NeedsExecQuotes(QStringView argument)
{
    // An empty argument needs quotes, since it could not stand bare; it becomes "".
    static constexpr char16_t kReserved[] = u" \t\n\r\"'\\><~|&;$*?#()`=";
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (QStringView(kReserved).contains(c))
            return true;
    }
    return false;
}

} // namespace

QString QuoteExecArgument(QStringView argument)
{
    QString out;
    out.reserve(argument.size() + 2);
    out += kQuote;
    for (const QChar c : argument) {
        // For a"b%c the result is "a\"b%%c": the quote gets a backslash and the '%' is doubled.
        if (IsQuotedEscape(c))
            out += kEscape;
        else if (c == kFieldCode)
            out += kFieldCode;
        out += c;
    }
    out += kQuote;
    return out;
}

QString EscapeDesktopString(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += u"\\\\";
        else if (c == u'\n')
            out += u"\\n";
        else if (c == u'\t')
            out += u"\\t";
        else if (c == u'\r')
            out += u"\\r";
        else if (c == u' ' && i == 0)
            out += u"\\s";
        else
            out += c;
    }
    return out;
}

QString UnescapeDesktopString(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end is kept as it is, and an unknown escape such as \q keeps
        // both characters.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else {
            out += c;
            out += next;
        }
    }
    return out;
}

QString MakeExecValue(QStringView program, QStringView extraArguments)
{
    // A plain path stays bare: the generic xdg-open takes the value's first word as the program
    // and would look for one whose name begins with a quote.
    QString exec = NeedsExecQuotes(program) ? QuoteExecArgument(program) : program.toString().replace(QStringLiteral("%"), QStringLiteral("%%"));
    if (!extraArguments.isEmpty())
        exec += u' ' + extraArguments.toString();
    return EscapeDesktopString(exec);
}

std::optional<QStringList> ParseExecValue(QStringView execValue)
{
    const QString exec = UnescapeDesktopString(execValue);
    QStringList arguments;
    qsizetype i = 0;
    while (i < exec.size()) {
        if (IsExecSpace(exec[i])) {
            ++i;
            continue;
        }
        QString argument;
        if (exec[i] == kQuote) {
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                const QChar c = exec[i++];
                if (c == kQuote) {
                    closed = true;
                    break;
                }
                if (c == kEscape) {
                    // Inside quotes a backslash may only precede ", `, $ or \; anything else is
                    // refused.
                    if (i == exec.size() || !IsQuotedEscape(exec[i]))
                        return std::nullopt;
                    argument += exec[i++];
                } else {
                    argument += c;
                }
            }
            // The closing quote must end the argument, so "a"b is refused.
            if (!closed || (i < exec.size() && !IsExecSpace(exec[i])))
                return std::nullopt;
        } else {
            while (i < exec.size() && !IsExecSpace(exec[i])) {
                // An unquoted argument may hold neither a quote nor a backslash.
                if (exec[i] == kQuote || exec[i] == kEscape)
                    return std::nullopt;
                argument += exec[i++];
            }
        }
        // "%%" becomes "%" only after the argument is built; field codes such as %u stay in the
        // list as they are.
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
        arguments.append(argument);
    }
    // At least one argument is required, and the program itself may not be empty, so a leading ""
    // is refused.
    if (arguments.isEmpty() || arguments.front().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<QString> ReadDesktopEntryKey(const QString& filePath, QStringView key)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Each group header switches the state, so key lines count only up to the next group
            // header.
            inGroup = line == QLatin1String(kDesktopGroup);
            continue;
        }
        if (!inGroup || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // eq <= 0 skips lines without '=' or that start with it; the key must match exactly after
        // trimming, so a localized "Name[de]" never matches "Name".
        if (eq <= 0 || QStringView(line).left(eq).trimmed() != key)
            continue;
        return QStringView(line).mid(eq + 1).trimmed().toString();
    }
    return std::nullopt;
}

} // namespace port
