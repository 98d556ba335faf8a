// The test player as a process: see TestPlayerProcess in tests/support/TestPlayer.h.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "tests/support/TestPlayer.h"

namespace {

// The complete types of a signature of basic types and structs of them.
QStringList SplitSignature(const QString& signature)
{
    // Splits at the top level only: "s(is)u" gives "s", "(is)" and "u". A struct ends at its first
    // ')', so its fields must be basic types; an unclosed '(' yields an empty list and the call
    // gets no arguments.
    QStringList types;
    for (qsizetype i = 0; i < signature.size();) {
        if (signature[i] != QLatin1Char('(')) {
            types << signature.mid(i++, 1);
            continue;
        }
        const qsizetype end = signature.indexOf(QLatin1Char(')'), i);
        if (end < 0)
            return {};
        types << signature.mid(i, end - i + 1);
        i = end + 1;
    }
    return types;
}

QVariant Basic(QChar type, const QJsonValue& value)
{
    // Maps one basic D-Bus type code to the Qt type that marshals as it; any other code gives an
    // invalid QVariant.
    switch (type.toLatin1()) {
    case 's': return value.toString();
    case 'o': return QVariant::fromValue(QDBusObjectPath(value.toString()));
    case 'b': return value.toBool();
    case 'i': return static_cast<int>(value.toInteger());
    case 'u': return static_cast<uint>(value.toInteger());
    case 'x': return static_cast<qlonglong>(value.toInteger());
    case 't': return static_cast<qulonglong>(value.toInteger());
    case 'd': return value.toDouble();
    default: return {};
    }
}

QVariant ToArgument(const QString& type, const QJsonValue& value)
{
    // A basic type is one character. A struct such as "(is)" takes its fields from a JSON array
    // like [3, "a"], one element per letter between the parentheses.
    if (!type.startsWith(QLatin1Char('(')))
        return Basic(type[0], value);
    QDBusArgument argument;
    argument.beginStructure();
    const QJsonArray fields = value.toArray();
    // i runs over the letters inside the parentheses, so letter i reads array element i - 1.
    for (qsizetype i = 1; i + 1 < type.size(); ++i)
        argument.appendVariant(Basic(type[i], fields.at(i - 1)));
    argument.endStructure();
    return QVariant::fromValue(argument);
}

QJsonValue ToJson(const QVariant& value)
{
    // Object paths become their string; a struct, which arrives as a QDBusArgument, becomes a JSON
    // array of its fields, recursively; everything else goes through QJsonValue::fromVariant.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        QJsonArray fields;
        argument.beginStructure();
        while (!argument.atEnd())
            fields.append(ToJson(argument.asVariant()));
        argument.endStructure();
        return fields;
    }
    return QJsonValue::fromVariant(value);
}

void Print(const QString& line)
{
    // Flushed at once because stdout is a pipe, which the C library buffers, and the test blocks
    // waiting for this line.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// "call <path> <interface> <member> <signature or -> <JSON array>"
void RunLine(testsupport::TestPlayer& player, const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A short line or another verb still gets one answer line, so answers stay paired with calls.
    if (words.size() < 5 || words[0] != u"call") {
        Print(QStringLiteral("ERROR bad-command"));
        return;
    }
    const QString signature = words[4] == u"-" ? QString() : words[4];
    // Words after the signature are joined again with single spaces, so JSON containing spaces
    // survives the split. Invalid JSON gives an empty array, and types without a value read an
    // undefined JSON value.
    const QJsonArray values = QJsonDocument::fromJson(words.mid(5).join(QLatin1Char(' ')).toUtf8()).array();
    const QStringList types = SplitSignature(signature);
    QVariantList args;
    for (qsizetype i = 0; i < types.size(); ++i)
        args << ToArgument(types[i], values.at(i));
    // Blocks in TestPlayer::Call with its default timeout; any error reply, a timeout included,
    // becomes "ERROR <name>".
    const QDBusMessage reply = player.Call(words[1], words[2], words[3], args);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Print(QStringLiteral("ERROR ") + reply.errorName());
        return;
    }
    QJsonArray out;
    for (const QVariant& value : reply.arguments())
        out.append(ToJson(value));
    // Compact JSON keeps the answer on a single line.
    Print(QStringLiteral("REPLY ") + QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing option gives indexOf -1, so value(0) returns the program's own name.
    const QString service = args.value(args.indexOf(QStringLiteral("--service")) + 1);
    const QString className = args.value(args.indexOf(QStringLiteral("--create")) + 1);
    testsupport::TestPlayer player(service);
    if (!player.IsConnected()) {
        std::fputs("test player: no session bus\n", stderr);
        return 1;
    }
    // The instance exists before READY is printed, so TestPlayerProcess learns its path from that
    // line.
    const QString path = player.CreateInstance(className);
    if (path.isEmpty()) {
        std::fprintf(stderr, "test player: CreateInstance %s: %s\n", qPrintable(className), qPrintable(player.LastError()));
        return 1;
    }
    Print(QStringLiteral("READY path=%1 name=%2").arg(path, player.UniqueName()));

    // Raw reads, so that several lines arriving at once are all run.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        // A single read takes whatever is available; end of file, or an error other than EINTR,
        // disables the notifier and quits, which is how closing stdin ends the process.
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            return;
        if (got <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(chunk, got);
        input.setEnabled(false); // one call at a time, answered in order
        qsizetype newline = -1;
        // Each complete line runs in turn; a trailing partial line stays in pending until the next
        // read completes it.
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            RunLine(player, line);
        }
        // Listens again only after every buffered line has been answered.
        input.setEnabled(true);
    });
    return app.exec();
}
