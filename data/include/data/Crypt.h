// The settings cipher, the check hash and the password hash shared by every
// program (what one writes, another reads).
//
// The cipher keeps a value unreadable in a settings file; it is obfuscation,
// not protection against someone who has the key. Its key is read from the
// shared settings ([Security] CipherKey) with the built-in key as default.
//
// People's passwords are stored as PBKDF2-HMAC-SHA256 text, salted and slow,
// and checked in constant time. The rights check value of a person is keyed
// with the site secret of the shared settings ([Security] SiteSecret).
//
// Every program that opens a database loads both from the shared settings file
// at its start (LoadSecuritySettings); a new install writes a random site
// secret. Neither the key nor the secret is ever traced, printed or shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TField;
class TIniMemo;

// ---- Keys and secrets ----------------------------------------------------

// Running key of the cipher: start value, then after every byte
// k = ((k + c) * Multiplier + Addend) mod 2^16.
struct TCipherKey {
  uint16_t Start;
  uint16_t Multiplier;
  uint16_t Addend;
  bool operator==(const TCipherKey&) const = default;
};

inline constexpr TCipherKey BuiltInCipherKey{27453, 40501, 14961};
// Seed of TextCheckHash, and the default site secret (as decimal text).
inline constexpr int32_t BuiltInCheckSeed = 0x4B657374;
inline constexpr const char* SecuritySection = "Security";
inline constexpr const char* CipherKeyIdent = "CipherKey";
inline constexpr const char* SiteSecretIdent = "SiteSecret";

// Reads one value of the shared settings: section, ident, default.
using TSettingReader =
    std::function<std::string(const std::string& section, const std::string& ident, const std::string& defaultValue)>;

// The key and secret in use by the routines below that take none.
TCipherKey CipherKey();
void SetCipherKey(const TCipherKey& key);
std::string SiteSecret();
void SetSiteSecret(const std::string& secret);
// "start,multiplier,addend" in decimal; false (key untouched) when malformed.
bool ParseCipherKey(const std::string& text, TCipherKey& key);
std::string CipherKeyText(const TCipherKey& key);
// Reads [Security] CipherKey and SiteSecret; a missing or malformed key falls
// back to the built-in key, a missing or empty secret to the built-in seed.
void LoadSecuritySettings(const TSettingReader& read);
// The same from a settings store (the shared settings file).
void LoadSecuritySettings(TIniMemo& settings);
// A new site secret: 32 bytes of OpenSSL's random source as 64 lower-case
// hexadecimal digits. Raises when the random source fails.
std::string NewSiteSecret();
// Whether a stored secret leaves the site on the built-in seed: empty, or the
// built-in seed's text.
bool IsBuiltInSiteSecret(const std::string& secret);

// ---- Cipher --------------------------------------------------------------

std::string EncipherText(const std::string& text, const TCipherKey& key);
std::string DecipherText(const std::string& text, const TCipherKey& key);
std::string EncipherText(const std::string& text);
std::string DecipherText(const std::string& text);
// Enciphered bytes as upper-case hexadecimal digits, two per byte.
std::string EncryptHex(const std::string& text);
std::string EncryptHex(const std::string& text, const TCipherKey& key);
// Reads two digits at a time (an odd last digit is ignored) and deciphers.
// Values of any length are read back.
std::string DecryptHex(const std::string& hex);
std::string DecryptHex(const std::string& hex, const TCipherKey& key);
// "0" to "9", "A" to "F" and "a" to "f"; 0 for any other character.
int HexDigitValue(char digit);

// ---- Check hash ----------------------------------------------------------

// Sum of the byte values of the first length bytes.
int32_t ByteSum(const std::string& text, int length);
// value to the power exponent in 32-bit wrap-around arithmetic.
int32_t IntPower(int32_t value, int exponent);
// The integer check hash of the first length bytes of text; 0 for an empty
// text or length 0.
int32_t TextCheckHash(int32_t seed, const std::string& text, int length);

// The rights check value of a text, keyed with the site secret:
// HMAC-SHA256, its first four bytes as a signed integer.
int32_t AccessCheckValue(const std::string& text);
int32_t AccessCheckValue(const std::string& text, const std::string& secret);
// Stores the check value of text in an integer field; an empty text clears it.
void SetFieldHash(const std::string& text, TField& field);
// Whether the check value of text equals the field; a null, empty or
// unreadable field counts as 0, and an empty text checks as 0. Never raises.
bool CheckFieldHash(const std::string& text, const TField& field);

// ---- Password hash -------------------------------------------------------

// Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
inline constexpr int PasswordHashIterations = 600000;
inline constexpr int MinPasswordHashIterations = 1000;
inline constexpr int MaxPasswordHashIterations = 10000000;

// A new salted hash of password (a fresh random salt every call).
std::string HashPassword(const std::string& password, int iterations = PasswordHashIterations);
// Whether password matches the stored hash; false for malformed or tampered
// text. The comparison takes the same time wherever the hashes differ.
bool VerifyPassword(const std::string& password, const std::string& storedHash);
// Whether a stored hash was made with fewer iterations than asked (or cannot
// be read), so the login should store a new one.
bool PasswordNeedsRehash(const std::string& storedHash, int iterations = PasswordHashIterations);
// The password in a text field: an empty password clears the field.
void SetPasswordField(const std::string& password, TField& field, int iterations = PasswordHashIterations);
// An empty password matches a null or empty field; otherwise VerifyPassword.
bool CheckPasswordField(const std::string& password, const TField& field);
