#pragma once

#include <QString>

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace port {

// One argument of a printf-style format, as the system's texts use them.
// Integers are kept in 64 bits; the conversion's length modifier decides the width printed,
// as on Windows ("%d" of 0x80004005 prints -2147467259, "%I64d" and "%lld" print 64 bits).
struct FormatArg {
    enum class Kind { Int, UInt, Double, String, Pointer };
    Kind kind = Kind::Int;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    QString s;
    const void* p = nullptr;

    FormatArg() = default;
    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T>)
    FormatArg(T v) : kind(Kind::Int), i(v) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    FormatArg(T v) : kind(Kind::UInt), u(v) {}
    FormatArg(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
    template <typename T>
        requires std::is_enum_v<T>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    template <typename T>
        requires std::is_floating_point_v<T>
    FormatArg(T v) : kind(Kind::Double), d(v) {}
    FormatArg(const QString& v) : kind(Kind::String), s(v) {}
    FormatArg(QStringView v) : kind(Kind::String), s(v.toString()) {}
    FormatArg(const char16_t* v) : kind(Kind::String), s(v ? QString::fromUtf16(v) : QString()) {}
    FormatArg(const std::u16string& v) : kind(Kind::String), s(QString::fromStdU16String(v)) {}
    // 8-bit texts are UTF-8 here (source file names, literals); ANSI bytes go through FromAnsi first.
    FormatArg(const char* v) : kind(Kind::String), s(v ? QString::fromUtf8(v) : QString()) {}
    FormatArg(const std::string& v) : kind(Kind::String), s(QString::fromStdString(v)) {}
    FormatArg(std::string_view v) : kind(Kind::String), s(QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()))) {}
    FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
};

// Formats at run time, for texts that are not known when compiling (the string table).
// A missing argument prints as 0 or an empty text; extra arguments are ignored; a conversion
// that does not fit its argument prints the argument as it is.
QString FormatV(QStringView format, std::span<const FormatArg> args);

namespace format_detail {

enum class Class { Int, Double, String, Pointer, None };

template <typename T>
consteval Class ClassOf()
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return Class::Int;
    else if constexpr (std::is_floating_point_v<U>)
        return Class::Double;
    else if constexpr (std::is_convertible_v<const U&, QStringView> || std::is_convertible_v<const U&, QString>
                       || std::is_convertible_v<const U&, const char16_t*> || std::is_same_v<U, std::u16string>
                       || std::is_convertible_v<const U&, const char*> || std::is_same_v<U, std::string>
                       || std::is_same_v<U, std::string_view>)
        return Class::String;
    else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>)
        return Class::Pointer;
    else
        return Class::None;
}

// Not constexpr: reaching one of these while checking a format at compile time is the error.
void FormatHasTooFewArguments();
void FormatHasTooManyArguments();
void FormatArgumentDoesNotFitConversion();
void FormatHasUnsupportedConversion();

// Walks the conversions of a printf-style text and checks them against the argument classes.
template <typename Char>
consteval void Check(const Char* text, const Class* classes, std::size_t count)
{
    std::size_t used = 0;
    for (const Char* c = text; *c; ++c) {
        if (*c != '%')
            continue;
        ++c;
        if (*c == '%')
            continue;
        while (*c == '-' || *c == '+' || *c == ' ' || *c == '#' || *c == '0')
            ++c;
        while (*c >= '0' && *c <= '9')
            ++c;
        if (*c == '.') {
            ++c;
            while (*c >= '0' && *c <= '9')
                ++c;
        }
        if (*c == 'I' && c[1] == '6' && c[2] == '4')
            c += 3;
        else
            while (*c == 'h' || *c == 'l' || *c == 'z' || *c == 'L')
                ++c;
        Class want = Class::None;
        switch (*c) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
            want = Class::Int;
            break;
        case 'f': case 'e': case 'E': case 'g': case 'G':
            want = Class::Double;
            break;
        case 's': case 'S':
            want = Class::String;
            break;
        case 'p':
            want = Class::Pointer;
            break;
        default:
            FormatHasUnsupportedConversion();
        }
        if (used >= count)
            FormatHasTooFewArguments();
        if (classes[used] != want)
            FormatArgumentDoesNotFitConversion();
        ++used;
    }
    if (used != count)
        FormatHasTooManyArguments();
}

} // namespace format_detail

// A printf-style format text whose conversions are checked against Args when compiling.
template <typename... Args>
class FormatString {
public:
    template <typename S>
        requires(std::is_convertible_v<const S&, const char*> || std::is_convertible_v<const S&, const char16_t*>)
    consteval FormatString(const S& text) : m_text(Text(text))
    {
        constexpr format_detail::Class classes[sizeof...(Args) + 1] = {format_detail::ClassOf<Args>()..., format_detail::Class::None};
        if constexpr (std::is_convertible_v<const S&, const char*>)
            format_detail::Check(static_cast<const char*>(text), classes, sizeof...(Args));
        else
            format_detail::Check(static_cast<const char16_t*>(text), classes, sizeof...(Args));
    }

    QString Get() const
    {
        return m_text.index() == 0 ? QString::fromUtf8(std::get<0>(m_text)) : QString::fromUtf16(std::get<1>(m_text));
    }

private:
    template <typename S>
    static consteval std::variant<const char*, const char16_t*> Text(const S& text)
    {
        if constexpr (std::is_convertible_v<const S&, const char*>)
            return static_cast<const char*>(text);
        else
            return static_cast<const char16_t*>(text);
    }
    std::variant<const char*, const char16_t*> m_text;
};

template <typename... Args>
using FormatText = FormatString<std::type_identity_t<Args>...>;

// Type-safe printf-style formatting of a literal format text: Format("%s: 0x%08X", name, hr).
template <typename... Args>
QString Format(FormatText<Args...> format, const Args&... args)
{
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg()};
    return FormatV(format.Get(), std::span<const FormatArg>(list, sizeof...(Args)));
}

} // namespace port
