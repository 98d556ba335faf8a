/*
 * Turns a user name and password into a blob of 16-bit words and back, with hex text as a second
 * form. Scramble adds the seed and then applies the process-wide mask to every word from the user
 * length onward. The checksum word collects the 16-bit sum of those scrambled words, and
 * UnscrambleUserPassword subtracts the same words back to zero while undoing each one. A blob only
 * opens for the user name it was made with, compared without case, and only when both stored
 * lengths match.
 */
#include "client/core/PasswordScrambler.h"

#include <atomic>
#include <vector>

#include "port/Tick.h"

namespace {

// Read and written with relaxed atomics, so SetPasswordScrambleMask may run on another thread
// while blobs are made; relaxed order ties nothing else to the mask.
std::atomic<std::uint16_t> g_mask{PASSWORD_SCRAMBLE_MASK};

constexpr int kSeedWord = 0;
constexpr int kChecksumWord = 1;
constexpr int kUserLengthWord = 2;
constexpr int kPasswordLengthWord = 3;
// Seed and checksum stay plain; scrambling and the checksum cover every word from the user length
// word to the terminator.
constexpr int kFirstScrambledWord = kUserLengthWord;
constexpr int kBytesPerWord = 2;
constexpr int kBitsPerByte = 8;
constexpr unsigned kByteMask = 0xFF;
constexpr int kHexBase = 16;

// The seed is added modulo 65536 before the mask, e.g. word 0xFFFF with seed 2 becomes 0x0001
// first; Unscramble removes the mask first and then subtracts, the exact inverse.
std::uint16_t Scramble(std::uint16_t word, std::uint16_t seed)
{
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(word + seed) ^ g_mask.load(std::memory_order_relaxed));
}

std::uint16_t Unscramble(std::uint16_t word, std::uint16_t seed)
{
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(word ^ g_mask.load(std::memory_order_relaxed)) - seed);
}

// A length is kept in one word, so 65537 characters would be stored as 1.
std::uint16_t Low16(qsizetype n) { return static_cast<std::uint16_t>(n); }

// Little-endian, low byte first: word 0x1234 becomes the bytes 0x34, 0x12.
QByteArray ToBytes(const std::vector<std::uint16_t>& words)
{
    QByteArray bytes(static_cast<qsizetype>(words.size()) * kBytesPerWord, '\0');
    for (std::size_t i = 0; i < words.size(); ++i) {
        bytes[static_cast<qsizetype>(i) * kBytesPerWord] = static_cast<char>(words[i] & kByteMask);
        bytes[static_cast<qsizetype>(i) * kBytesPerWord + 1] = static_cast<char>(words[i] >> kBitsPerByte);
    }
    return bytes;
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Two characters read as base 16, stopping at the first one that is not a digit.
std::uint8_t HexPair(QChar first, QChar second)
{
    const int high = HexDigit(first);
    // A first character that is no digit gives byte 0; a second that is no digit leaves the first
    // digit alone, so "a?" gives 10, not 160.
    if (high < 0)
        return 0;
    const int low = HexDigit(second);
    return static_cast<std::uint8_t>(low < 0 ? high : high * kHexBase + low);
}

} // namespace

std::uint16_t GetPasswordScrambleMask() { return g_mask.load(std::memory_order_relaxed); }

void SetPasswordScrambleMask(std::uint16_t mask) { g_mask.store(mask, std::memory_order_relaxed); }

std::uint16_t PasswordScrambleSeed()
{
    // Two blobs of the same name and password differ when they are made at different ticks.
    return static_cast<std::uint16_t>(port::TickCount());
}

QByteArray ScrambleUserPassword(QStringView user, QStringView password)
{
    return ScrambleUserPassword(user, password, PasswordScrambleSeed());
}

QByteArray ScrambleUserPassword(QStringView user, QStringView password, std::uint16_t seed)
{
    std::vector<std::uint16_t> words;
    // User, password and the five extra words: seed, checksum, two lengths and the trailing 0.
    words.reserve(static_cast<std::size_t>(user.size() + password.size() + PASSWORD_BLOB_EXTRA_WORDS));
    words.push_back(seed);
    words.push_back(0);
    words.push_back(Low16(user.size()));
    words.push_back(Low16(password.size()));
    for (const QChar c : user)
        words.push_back(c.unicode());
    for (const QChar c : password)
        words.push_back(c.unicode());
    words.push_back(0);
    // The checksum word starts at 0 and adds each word after it is scrambled, wrapping at 16 bits.
    for (std::size_t i = kFirstScrambledWord; i < words.size(); ++i) {
        words[i] = Scramble(words[i], seed);
        words[kChecksumWord] = static_cast<std::uint16_t>(words[kChecksumWord] + words[i]);
    }
    return ToBytes(words);
}

int UnscrambleUserPassword(QStringView user, QString& password, QByteArrayView blob)
{
    // Cleared first, so every rejection below leaves an empty password.
    password.clear();
    const qsizetype userLength = user.size();
    // Shortest blob that can hold this name, e.g. a 3-character name needs 2 * 3 + 2 * 5 = 16
    // bytes; an odd last byte is dropped by the division below.
    if (blob.isEmpty() || blob.size() < kBytesPerWord * userLength + kBytesPerWord * PASSWORD_BLOB_EXTRA_WORDS)
        return 0;
    const qsizetype count = blob.size() / kBytesPerWord;
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const auto low = static_cast<std::uint8_t>(blob[i * kBytesPerWord]);
        const auto high = static_cast<std::uint8_t>(blob[i * kBytesPerWord + 1]);
        words[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(low | (high << kBitsPerByte));
    }
    const std::uint16_t seed = words[kSeedWord];
    std::uint16_t checksum = words[kChecksumWord];
    // Each word is subtracted before it is unscrambled, matching how the sum was built, so a sound
    // blob leaves exactly 0.
    for (std::size_t i = kFirstScrambledWord; i < words.size(); ++i) {
        checksum = static_cast<std::uint16_t>(checksum - words[i]);
        words[i] = Unscramble(words[i], seed);
    }

    QString storedUser;
    for (qsizetype i = 0; i < userLength; ++i)
        storedUser += QChar(words[static_cast<std::size_t>(PASSWORD_BLOB_USER_WORD + i)]);
    QString text;
    // The password ends at the first 0 word or at the blob's end; a password that held a 0 would
    // end early and then fail the length check.
    for (auto i = static_cast<std::size_t>(PASSWORD_BLOB_USER_WORD + userLength); i < words.size() && words[i] != 0; ++i)
        text += QChar(words[i]);

    // All checks must hold: checksum, stored user length, the name in any case, and the stored
    // password length.
    const bool sound = checksum == 0 && words[kUserLengthWord] == Low16(userLength)
        && storedUser.compare(user, Qt::CaseInsensitive) == 0 && Low16(text.size()) == words[kPasswordLengthWord]
        && text.size() <= UINT16_MAX;
    if (!sound)
        return 0;
    password = text;
    return 1;
}

QString EncodePasswordHex(QStringView user, QStringView password)
{
    return EncodePasswordHex(user, password, PasswordScrambleSeed());
}

QString EncodePasswordHex(QStringView user, QStringView password, std::uint16_t seed)
{
    return QString::fromLatin1(ScrambleUserPassword(user, password, seed).toHex());
}

int DecodePasswordHex(QStringView user, QStringView hexText, QString& password)
{
    // Half the digit count, so a trailing odd digit is never read.
    QByteArray blob(hexText.size() / 2, '\0');
    for (qsizetype i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(HexPair(hexText[2 * i], hexText[2 * i + 1]) & kByteMask);
    return UnscrambleUserPassword(user, password, blob);
}
