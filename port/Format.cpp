/*
 * Formats printf-style text at run time. FormatV copies plain text and parses each conversion's
 * flags, width, precision and length modifier into a Spec, then hands it to Render with the next
 * argument. Render chooses by conversion letter, and Number prints integers at 32 or 64 bits by
 * spec.wide. PrintOne runs snprintf for the numeric cases, measuring first.
 */
#include "port/Format.h"

#include <cstdio>

namespace port {

namespace format_detail {
// The bodies are empty: the header's consteval check calls these, and only their not being
// constexpr matters there.
void FormatHasTooFewArguments() {}
void FormatHasTooManyArguments() {}
void FormatArgumentDoesNotFitConversion() {}
void FormatHasUnsupportedConversion() {}
} // namespace format_detail

namespace {

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool wide = false; // ll, I64, z: 64 bits; otherwise 32 bits as on Windows (long is 32 bits there)
    char conversion = 0;
};

QString Pad(QString text, const Spec& spec)
{
    // Pads with spaces only, on the right when the flags hold '-', else on the left. Text already
    // at the width or longer is unchanged.
    if (spec.width > text.size()) {
        const QString fill(spec.width - text.size(), QLatin1Char(' '));
        text = spec.flags.find('-') != std::string::npos ? text + fill : fill + text;
    }
    return text;
}

// "%" with the flags, width and precision of a conversion, for snprintf.
std::string Prefix(const Spec& spec)
{
    std::string f(1, '%');
    f += spec.flags;
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0) {
        f += '.';
        f += std::to_string(spec.precision);
    }
    return f;
}

// One printf conversion, however long its result (widths and precisions reach 4096).
template <typename T>
QString PrintOne(const std::string& format, T value)
{
    // The first call only measures; the second writes into a buffer with room for the terminator.
    // A failed or empty result gives an empty text.
    const int length = std::snprintf(nullptr, 0, format.c_str(), value);
    if (length <= 0)
        return {};
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), value);
    return QString::fromLatin1(out.data(), length);
}

QString Number(const Spec& spec, const FormatArg& arg)
{
    const std::string f = Prefix(spec);
    const bool isSigned = arg.kind == FormatArg::Kind::Int;
    // A signed value is taken as its two's-complement bits, so one switch serves both kinds.
    const std::uint64_t bits = isSigned ? static_cast<std::uint64_t>(arg.i) : arg.u;
    switch (spec.conversion) {
    case 'd': case 'i':
        if (spec.wide)
            return PrintOne(f + "lld", static_cast<long long>(bits));
        return PrintOne(f + "d", static_cast<int>(static_cast<std::uint32_t>(bits)));
    case 'u': case 'x': case 'X': case 'o':
        if (spec.wide)
            return PrintOne(f + "ll" + spec.conversion, static_cast<unsigned long long>(bits));
        // Without a 64-bit modifier only the low 32 bits print: -1 passed as Int with "%u" prints
        // 4294967295.
        return PrintOne(f + spec.conversion, static_cast<unsigned>(static_cast<std::uint32_t>(bits)));
    case 'c':
        // The low 16 bits become one UTF-16 unit; of the spec, only the width applies.
        return Pad(QString(QChar(static_cast<char16_t>(bits))), spec);
    default:
        return {};
    }
}

QString Render(const Spec& spec, const FormatArg* arg)
{
    // A missing argument reads as this default, an Int of 0, so numeric conversions print 0.
    static const FormatArg none;
    const FormatArg& a = arg ? *arg : none;
    switch (spec.conversion) {
    case 's': case 'S': {
        QString text = !arg                                ? QString()
                     : a.kind == FormatArg::Kind::String ? a.s
                     : a.kind == FormatArg::Kind::Int    ? QString::number(a.i)
                     : a.kind == FormatArg::Kind::UInt   ? QString::number(a.u)
                     : a.kind == FormatArg::Kind::Double ? QString::number(a.d)
                                                         : QString();
        if (spec.precision >= 0 && text.size() > spec.precision)
            text.truncate(spec.precision);
        return Pad(text, spec);
    }
    case 'f': case 'e': case 'E': case 'g': case 'G': {
        const double value = a.kind == FormatArg::Kind::Double ? a.d
                           : a.kind == FormatArg::Kind::Int    ? static_cast<double>(a.i)
                           : a.kind == FormatArg::Kind::UInt   ? static_cast<double>(a.u)
                                                               : 0.0;
        return PrintOne(Prefix(spec) + spec.conversion, value);
    }
    case 'p':
        // The pointer is written as 16 zero-filled upper-case hex digits.
        return Pad(QStringLiteral("%1").arg(reinterpret_cast<quintptr>(a.p), 16, 16, QLatin1Char('0')).toUpper(), spec);
    default:
        // A string under a numeric conversion prints as it is. A double is truncated toward zero
        // into 64 bits, so 2.9 with "%d" prints 2.
        if (a.kind == FormatArg::Kind::String)
            return Pad(a.s, spec);
        if (a.kind == FormatArg::Kind::Double) {
            FormatArg asInt(static_cast<std::int64_t>(a.d));
            return Number(spec, asInt);
        }
        return Number(spec, a);
    }
}

} // namespace

QString FormatV(QStringView format, std::span<const FormatArg> args)
{
    QString out;
    out.reserve(format.size() + 16 * static_cast<qsizetype>(args.size()));
    std::size_t next = 0;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        // A '%' at the very end is copied as text.
        if (c != QLatin1Char('%') || i + 1 >= n) {
            out += c;
            continue;
        }
        const qsizetype start = i++;
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        Spec spec;
        auto at = [&](char ch) { return i < n && format[i] == QLatin1Char(ch); };
        while (at('-') || at('+') || at(' ') || at('#') || at('0'))
            spec.flags += static_cast<char>(format[i++].unicode());
        // Only ASCII characters form a conversion: "%入" is text, not "%e" of its low byte.
        auto isDigit = [&] { return i < n && format[i] >= QLatin1Char('0') && format[i] <= QLatin1Char('9'); };
        auto digits = [&] {
            int value = 0;
            // Reading stops once the value reaches 100000, before it can overflow the int.
            while (isDigit() && value < 100000)
                value = value * 10 + (format[i++].unicode() - '0');
            return value;
        };
        if (isDigit())
            spec.width = std::min(digits(), 4096);
        if (at('.')) {
            ++i;
            spec.precision = std::min(digits(), 4096);
        }
        if (at('I') && i + 2 < n && format[i + 1] == QLatin1Char('6') && format[i + 2] == QLatin1Char('4')) {
            spec.wide = true;
            i += 3;
        } else {
            int ls = 0;
            while (at('h') || at('l') || at('z') || at('L')) {
                if (at('l'))
                    ++ls;
                if (at('z'))
                    ls = 2;
                ++i;
            }
            // "ll" or "z" selects 64 bits. A single "l", "h" or "L" leaves 32.
            spec.wide = ls >= 2;
        }
        // A format that ends inside a spec is copied raw from its '%'.
        if (i >= n) {
            out += format.mid(start);
            break;
        }
        const char conv = format[i].unicode() < 0x80 ? static_cast<char>(format[i].unicode()) : '\0';
        // An unsupported conversion is copied raw and consumes no argument.
        if (conv == '\0' || !QByteArrayView("diuxXocfeEgGsSp").contains(conv)) {
            out += format.mid(start, i - start + 1);
            continue;
        }
        spec.conversion = conv;
        out += Render(spec, next < args.size() ? &args[next] : nullptr);
        // Arguments past the last conversion are never read.
        ++next;
    }
    return out;
}

} // namespace port
