// labels: core
#include "port/Format.h"

#include <gtest/gtest.h>

namespace {

TEST(Format, ConversionsPrintAsOnWindows)
{
    // The unsigned 0x80004005 is 2147500037, and "%d" reads it as a signed 32-bit value:
    // 2147500037 - 2^32 = -2147467259. The next line goes the other way, with "%08X" printing the
    // same bits.
    EXPECT_EQ(port::Format("%d", 0x80004005u), QStringLiteral("-2147467259"));
    EXPECT_EQ(port::Format("0x%08X", -2147467259), QStringLiteral("0x80004005"));
    // "%I64d" and "%lld" both take a full 64-bit value, so 5000000000 is not cut down to 32 bits.
    EXPECT_EQ(port::Format("%I64d|%lld", std::int64_t{5000000000}, std::int64_t{-5000000000}), QStringLiteral("5000000000|-5000000000"));
    EXPECT_EQ(port::Format("<%04X:%s> %s (%d)", 0x1a2u, "2026/12/16", u"我的报刊", 42),
              QStringLiteral("<01A2:2026/12/16> 我的报刊 (42)"));
    // A "-" width pads on the right and a plain width pads on the left. A precision cuts a string
    // to that many characters. Narrow strings and QString arguments behave alike.
    EXPECT_EQ(port::Format("[%-5s][%5s][%.2s]", "ab", QStringLiteral("cd"), "xyz"), QStringLiteral("[ab   ][   cd][xy]"));
    EXPECT_EQ(port::Format("%03d%%", 7), QStringLiteral("007%"));
    // The argument's text is copied as it is and never scanned as a format, so its "%d %s" stays
    // literal.
    EXPECT_EQ(port::Format(u"%s", QStringLiteral("%d %s")), QStringLiteral("%d %s"));
    // "%.0f" rounds to nearest, so 49.6 prints as 50.
    EXPECT_EQ(port::Format("%.0f%%", 49.6), QStringLiteral("50%"));
    // With width 600, the one-digit 7 gets 599 spaces in front. The two-digit AB, being
    // left-aligned, gets 598 spaces after it.
    EXPECT_EQ(port::Format("%600d|%-600X", 7, 0xABu), QString(599, u' ') + "7|AB" + QString(598, u' '));
}

TEST(Format, RuntimeFormatsTolerateMissingAndExtraArguments)
{
    const port::FormatArg args[] = {port::FormatArg(3)};
    // Only one argument is given. The first "%d" uses it, the "%s" with no argument prints
    // nothing, and the last "%d" prints 0, giving "3--0".
    EXPECT_EQ(port::FormatV(u"%d-%s-%d", args), QStringLiteral("3--0"));
    EXPECT_EQ(port::FormatV(u"none", args), QStringLiteral("none"));
    // An unknown conversion "%q" and a lone "%" at the end are copied literally.
    EXPECT_EQ(port::FormatV(u"%q %", args), QStringLiteral("%q %"));
    // Only ASCII characters form a conversion: "入" (U+5165) is not the "%e" of its low byte,
    // nor a full-width digit a width.
    const port::FormatArg name[] = {port::FormatArg(u"报刊")};
    EXPECT_EQ(port::FormatV(u"已完成%入库 %s", name), QStringLiteral("已完成%入库 报刊"));
    EXPECT_EQ(port::FormatV(u"%３d|%s", name), QStringLiteral("%３d|报刊"));
}

} // namespace
