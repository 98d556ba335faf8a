// labels: core
#include <QString>

#include <gtest/gtest.h>

#include "port/Ansi.h"

#include <clocale>
#include <string>

namespace {

TEST(Ansi, ChineseTextIsGbkAndRoundTrips)
{
    // Whatever the process locale says, the code page stays 936.
    std::setlocale(LC_ALL, "C");
    // Both directions are checked against the same fixed byte string, so the encoder and the
    // decoder must agree on every byte.
    EXPECT_EQ(port::ToAnsi(u"我的报刊"), std::string("\xCE\xD2\xB5\xC4\xB1\xA8\xBF\xAF"));
    EXPECT_EQ(port::FromAnsi("\xCE\xD2\xB5\xC4\xB1\xA8\xBF\xAF"), QStringLiteral("我的报刊"));

    const QString mixed = QStringLiteral("ZQN 我的报刊\\MyPapers 2026-12-16 创建目录失败");
    // Mixed ASCII, a backslash, digits and Chinese text must survive a round trip unchanged. Empty
    // input gives an empty std::string one way and an empty QString the other.
    EXPECT_EQ(port::FromAnsi(port::ToAnsi(mixed)), mixed);
    EXPECT_EQ(port::ToAnsi(u""), std::string());
    EXPECT_EQ(port::FromAnsi(""), QString());
}

TEST(Ansi, WhatCannotConvertBecomesQuestionMark)
{
    // Each case pairs a label, printed on failure, with the input text and the exact bytes ToAnsi
    // must give.
    struct Case {
        const char* what;
        QString text;
        std::string ansi;
    };
    const Case cases[] = {
        {"emoji outside GBK", QStringLiteral("a\U0001F600b"), "a?b"},
        {"two in a row", QStringLiteral("\U0001F600\U0001F600报"), "??\xB1\xA8"},
        {"unpaired surrogate", QString(QChar(0xD800)) + QStringLiteral("x"), "?x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::ToAnsi(c.text), c.ansi) << c.what;
}

TEST(Ansi, InvalidBytesBecomeQuestionMark)
{
    struct Case {
        const char* what;
        std::string bytes;
        QString text;
    };
    // A bad or cut-off lead byte gives one '?', and the byte after it is decoded afresh, so the
    // ASCII byte after it is kept. An embedded zero survives because the length comes from
    // std::string, not a terminator.
    const Case cases[] = {
        {"lead byte cut off at the end", std::string("ab\x81"), QStringLiteral("ab?")},
        {"lead byte before an ASCII byte", std::string("a\x81 b"), QStringLiteral("a? b")},
        {"byte that never starts a character", std::string("\xFF" "\xB1\xA8"), QStringLiteral("?报")},
        {"embedded zero kept", std::string("a\0b", 3), QString::fromUtf16(u"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::FromAnsi(c.bytes), c.text) << c.what;
}

} // namespace
