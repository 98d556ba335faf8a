// labels: core
#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include "client/core/PasswordScrambler.h"

namespace {

// Stored values were written with this mask; another one cannot read them.
static_assert(PASSWORD_SCRAMBLE_MASK == 0x6A5C);

// A fixed input, its seed and the exact hex the scrambler must produce, so any change of format or
// mask fails.
struct Golden {
    QString user;
    QString password;
    std::uint16_t seed;
    QString hex;
};

// Words: seed, checksum, then (word + seed) ^ mask for U, P, the user name, the password and 0.
const Golden kGolden[] = {
    {QStringLiteral("Anna"), QStringLiteral("pw"), 0x1234, QStringLiteral("3412133e64786a782978fe78fe78c978f878f7786878")},
    {QStringLiteral("张三"), QStringLiteral("密码1"), 0xFFFF, QStringLiteral("ffff56725d6a5e6a4335542499315c126c6aa395")},
    {QStringLiteral("u"), QString(), 0x0000, QStringLiteral("00003ea95d6a5c6a296a5c6a")},
};

TEST(PasswordScrambler, GoldenBlobsInBothDirections)
{
    for (const auto& g : kGolden) {
        const QByteArray blob = ScrambleUserPassword(g.user, g.password, g.seed);
        // Five 16-bit words plus one per character: for "Anna" and "pw" that is 2 * 6 + 10 = 22
        // bytes, and 4 * (6 + 5) = 44 hex digits.
        EXPECT_EQ(blob.size(), 2 * (g.user.size() + g.password.size()) + 10);
        EXPECT_EQ(QString::fromLatin1(blob.toHex()), g.hex);
        EXPECT_EQ(EncodePasswordHex(g.user, g.password, g.seed), g.hex);
        EXPECT_EQ(g.hex.size(), 4 * (g.user.size() + g.password.size() + 5));

        // Preset so a successful decode is seen to replace the output, not append to it.
        QString password = QStringLiteral("stale");
        EXPECT_EQ(UnscrambleUserPassword(g.user, password, blob), 1);
        EXPECT_EQ(password, g.password);
        password = QStringLiteral("stale");
        EXPECT_EQ(DecodePasswordHex(g.user, g.hex, password), 1);
        EXPECT_EQ(password, g.password);
        // Uppercase digits and a trailing odd digit read the same.
        EXPECT_EQ(DecodePasswordHex(g.user, g.hex.toUpper() + u'f', password), 1);
        EXPECT_EQ(password, g.password);
    }
}

TEST(PasswordScrambler, UserNameMatchesWithoutCase)
{
    const QString hex = EncodePasswordHex(u"Anna", u"secret");
    struct Case {
        QString user;
        int result;
    };
    // Decoding needs the stored user name, ignoring case. A prefix, a longer name, a changed
    // letter or an empty name returns 0 and empties the password.
    const Case cases[] = {
        {QStringLiteral("Anna"), 1}, {QStringLiteral("ANNA"), 1}, {QStringLiteral("anna"), 1},
        {QStringLiteral("Ann"), 0},  {QStringLiteral("Annb"), 0}, {QStringLiteral("Annabel"), 0},
        {QString(), 0},
    };
    for (const auto& c : cases) {
        QString password = QStringLiteral("stale");
        EXPECT_EQ(DecodePasswordHex(c.user, hex, password), c.result) << c.user.toStdString();
        EXPECT_EQ(password, c.result ? QStringLiteral("secret") : QString()) << c.user.toStdString();
    }
}

TEST(PasswordScrambler, SeedsDifferAndBothDecode)
{
    // The same input under seeds 100 and 101 gives different hex, yet both decode.
    const QString first = EncodePasswordHex(u"anna", u"pw", 100);
    const QString second = EncodePasswordHex(u"anna", u"pw", 101);
    EXPECT_NE(first, second);
    QString password;
    EXPECT_EQ(DecodePasswordHex(u"anna", first, password), 1);
    EXPECT_EQ(password, QStringLiteral("pw"));
    EXPECT_EQ(DecodePasswordHex(u"anna", second, password), 1);
    EXPECT_EQ(password, QStringLiteral("pw"));
    // The default seed source gives a blob that decodes.
    EXPECT_EQ(DecodePasswordHex(u"anna", EncodePasswordHex(u"anna", u"pw"), password), 1);
}

TEST(PasswordScrambler, AnyChangedDigitOfChecksumOrScrambledWordsIsRefused)
{
    const QString hex = EncodePasswordHex(u"Anna", u"pw", 0x1234);
    constexpr int kSeedDigits = 4;
    // The first four digits are the seed, which may be anything. Every later digit, changed to 0,
    // 7 or f, must make decoding fail and empty the password.
    for (int i = kSeedDigits; i < hex.size(); ++i) {
        for (const QChar replacement : {QChar(u'0'), QChar(u'7'), QChar(u'f')}) {
            if (hex[i] == replacement)
                continue;
            QString tampered = hex;
            tampered[i] = replacement;
            QString password = QStringLiteral("stale");
            EXPECT_EQ(DecodePasswordHex(u"Anna", tampered, password), 0) << "digit " << i;
            EXPECT_TRUE(password.isEmpty()) << "digit " << i;
        }
    }
}

TEST(PasswordScrambler, DamagedTextIsRefused)
{
    const QString hex = EncodePasswordHex(u"Anna", u"pw", 0x1234);
    struct Case {
        const char* what;
        QString text;
    };
    // 4 * (4 + 5) digits is the length for "Anna" with an empty password, so two fewer cannot hold
    // even that.
    const Case cases[] = {
        {"empty", QString()},
        {"shorter than the user name needs", hex.left(4 * (4 + 5) - 2)},
        {"last word cut", hex.left(hex.size() - 4)},
        {"not hex at all", QString(hex.size(), u'z')},
        {"blank inside", hex.left(8) + u' ' + hex.mid(9)},
    };
    for (const auto& c : cases) {
        QString password = QStringLiteral("stale");
        EXPECT_EQ(DecodePasswordHex(u"Anna", c.text, password), 0) << c.what;
        EXPECT_TRUE(password.isEmpty()) << c.what;
    }
    QString password = QStringLiteral("stale");
    EXPECT_EQ(UnscrambleUserPassword(u"Anna", password, QByteArrayView()), 0);
    EXPECT_TRUE(password.isEmpty());
}

TEST(PasswordScrambler, EmptyPasswordIsAValidBlob)
{
    // 9 user characters, no password characters and 5 words make 2 * 14 = 28 bytes; the name is
    // then matched in upper case.
    const QByteArray blob = ScrambleUserPassword(u"proxyuser", u"", 7);
    EXPECT_EQ(blob.size(), 2 * (9 + 5));
    QString password = QStringLiteral("stale");
    EXPECT_EQ(UnscrambleUserPassword(u"PROXYUSER", password, blob), 1);
    EXPECT_TRUE(password.isEmpty());
}

} // namespace
