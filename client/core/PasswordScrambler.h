#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>

// 16-bit mask of every scrambled password blob; stored blobs need the same value to be read.
// This is the default; the configuration file may name another ("PasswordMask").
inline constexpr std::uint16_t PASSWORD_SCRAMBLE_MASK = 0x6A5C;
// Words of a blob besides the user name and the password: seed, checksum, two lengths, terminator.
inline constexpr int PASSWORD_BLOB_EXTRA_WORDS = 5;
inline constexpr int PASSWORD_BLOB_USER_WORD = 4;

// The mask that scrambling and unscrambling use from now on.
std::uint16_t GetPasswordScrambleMask();
void SetPasswordScrambleMask(std::uint16_t mask);

// Low 16 bits of the milliseconds since the system started.
std::uint16_t PasswordScrambleSeed();

// The blob bound to the user name: seed, checksum, then the scrambled user and password lengths,
// user name, password and terminator, each a 16-bit little-endian word.
QByteArray ScrambleUserPassword(QStringView user, QStringView password);
QByteArray ScrambleUserPassword(QStringView user, QStringView password, std::uint16_t seed);
// 1 and the password when the blob is sound and made for this user name (any case); otherwise
// 0 and an empty password.
int UnscrambleUserPassword(QStringView user, QString& password, QByteArrayView blob);

// The blob as lowercase hex digits, two per byte.
QString EncodePasswordHex(QStringView user, QStringView password);
QString EncodePasswordHex(QStringView user, QStringView password, std::uint16_t seed);
// Hex text back to the blob (a trailing odd digit ignored), then UnscrambleUserPassword.
int DecodePasswordHex(QStringView user, QStringView hexText, QString& password);
