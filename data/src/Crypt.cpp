/*
 * Turns text into the forms the program stores or compares: a reversible cipher with a hex form,
 * 32-bit check values and salted password hashes. The current cipher key and site secret are
 * process-wide and share one mutex; the overloads without a key or secret fetch a copy and pass it
 * to the explicit ones, so the work itself runs outside the lock. LoadSecuritySettings has to run
 * before those overloads are used, or they work with the built-in values. Password hashes depend
 * on neither setting, because each stored text carries its own salt and iteration count.
 */
#include "data/Crypt.h"

#include "data/VeskUtil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Guards both CurrentKey and CurrentSecret. The accessors return copies, so no caller holds a
// reference that a setter could change under it.
std::mutex KeyLock;
TCipherKey CurrentKey = BuiltInCipherKey;
std::string CurrentSecret = std::to_string(BuiltInCheckSeed);

constexpr int CheckExponentHigh = 3;
constexpr int CheckExponentLow = 2;

constexpr const char* PasswordScheme = "pbkdf2-sha256";
// New salts get this length; the two bounds below apply to salts read back from stored text, so
// this length can change within them without invalidating older hashes.
constexpr size_t SaltBytes = 16;
constexpr size_t MinSaltBytes = 8;
constexpr size_t MaxSaltBytes = 64;
constexpr size_t PasswordHashBytes = 32;

// The step feeds on the cipher byte, which both directions know, so enciphering and deciphering
// derive the same key sequence. The sum wraps to 16 bits before the multiplication: key 65535 and
// byte 2 give 1, and with multiplier 3 and addend 4 the next key is 7. The largest product plus
// addend still fits 32 bits.
uint16_t NextKey(uint16_t key, uint8_t cipherByte, const TCipherKey& cipher) {
  return uint16_t((uint32_t(uint16_t(key + cipherByte)) * cipher.Multiplier + cipher.Addend) & 0xFFFF);
}

std::string ToHex(const unsigned char* bytes, size_t count, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Strict hex for the password hash text: every character a digit, even length.
bool FromHexStrict(const std::string& hex, std::vector<unsigned char>& bytes) {
  // An odd length leaves bytes untouched, while a bad digit further on leaves the pairs read so
  // far, so the result counts only when true is returned. Empty text succeeds with no bytes;
  // callers must check the size.
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (!IsHexDigit(hex[i]) || !IsHexDigit(hex[i + 1])) return false;
    bytes.push_back(static_cast<unsigned char>(HexDigitValue(hex[i]) * 16 + HexDigitValue(hex[i + 1])));
  }
  return true;
}

// The whole text has to be one decimal number: blanks, a plus sign, trailing characters such as
// "12a" and overflow all fail. A minus sign passes, so callers check the range.
bool ParseNumber(const std::string& text, long long& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

struct TPasswordHash {
  int Iterations = 0;
  std::vector<unsigned char> Salt;
  std::vector<unsigned char> Hash;
};

bool ParsePasswordHash(const std::string& text, TPasswordHash& parsed) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept, so a doubled or trailing "$" raises the count and fails the test for
  // exactly four parts.
  for (;;) {
    size_t end = text.find('$', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != PasswordScheme) return false;
  long long iterations = 0;
  // Checked before the narrowing to int; the upper bound also limits how much work a stored text
  // can demand.
  if (!ParseNumber(parts[1], iterations) || iterations < MinPasswordHashIterations ||
      iterations > MaxPasswordHashIterations)
    return false;
  parsed.Iterations = int(iterations);
  if (!FromHexStrict(parts[2], parsed.Salt) || parsed.Salt.size() < MinSaltBytes || parsed.Salt.size() > MaxSaltBytes)
    return false;
  // The exact length is needed because VerifyPassword compares PasswordHashBytes bytes from both
  // buffers.
  return FromHexStrict(parts[3], parsed.Hash) && parsed.Hash.size() == PasswordHashBytes;
}

std::vector<unsigned char> Pbkdf2(const std::string& password, const std::vector<unsigned char>& salt, int iterations) {
  std::vector<unsigned char> hash(PasswordHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), iterations, EVP_sha256(),
                        int(hash.size()), hash.data()) != 1)
    throw std::runtime_error("Password hashing failed");
  return hash;
}

}   // namespace

// ---- Keys and secrets ----------------------------------------------------

TCipherKey CipherKey() {
  std::lock_guard<std::mutex> guard(KeyLock);
  return CurrentKey;
}

void SetCipherKey(const TCipherKey& key) {
  std::lock_guard<std::mutex> guard(KeyLock);
  CurrentKey = key;
}

std::string SiteSecret() {
  std::lock_guard<std::mutex> guard(KeyLock);
  return CurrentSecret;
}

void SetSiteSecret(const std::string& secret) {
  std::lock_guard<std::mutex> guard(KeyLock);
  // An empty secret puts the built-in one back, so CurrentSecret is never left empty here.
  CurrentSecret = secret.empty() ? std::to_string(BuiltInCheckSeed) : secret;
}

bool ParseCipherKey(const std::string& text, TCipherKey& key) {
  long long values[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = text.find(',', start);
    // The first two numbers must be followed by a comma and the third must not: "1,2" fails in the
    // second round, "1,2,3,4" in the third.
    if ((i < 2) != (end != std::string::npos)) return false;
    const std::string part = TrimSpaces(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!ParseNumber(part, values[i]) || values[i] < 0 || values[i] > 0xFFFF) return false;
    start = end + 1;
  }
  // Written only after all three numbers passed, so a failed parse leaves the caller's key as it
  // was.
  key = {uint16_t(values[0]), uint16_t(values[1]), uint16_t(values[2])};
  return true;
}

std::string CipherKeyText(const TCipherKey& key) {
  return std::to_string(key.Start) + "," + std::to_string(key.Multiplier) + "," + std::to_string(key.Addend);
}

void LoadSecuritySettings(const TSettingReader& read) {
  TCipherKey key = BuiltInCipherKey;
  std::string keyText = read(SecuritySection, CipherKeyIdent, CipherKeyText(BuiltInCipherKey));
  // Unreadable key text brings the built-in key into force, not the key that was set before.
  if (!ParseCipherKey(keyText, key)) key = BuiltInCipherKey;
  SetCipherKey(key);
  SetSiteSecret(read(SecuritySection, SiteSecretIdent, std::to_string(BuiltInCheckSeed)));
}

// Returns 64 lower-case hex digits from 32 random bytes. It does not put the secret into force;
// that takes SetSiteSecret.
std::string NewSiteSecret() {
  constexpr size_t SiteSecretBytes = 32;
  unsigned char bytes[SiteSecretBytes];
  if (RAND_bytes(bytes, int(sizeof bytes)) != 1) throw std::runtime_error("No random site secret available");
  std::string secret = ToHex(bytes, sizeof bytes, false);
  // A plain memset on a buffer about to go out of scope may be optimized away; this call is not.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return secret;
}

bool IsBuiltInSiteSecret(const std::string& secret) {
  return secret.empty() || secret == std::to_string(BuiltInCheckSeed);
}

// ---- Cipher --------------------------------------------------------------

std::string EncipherText(const std::string& text, const TCipherKey& cipher) {
  std::string result(text.size(), '\0');
  uint16_t key = cipher.Start;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = uint8_t(uint8_t(text[i]) ^ uint8_t(key >> 8));
    result[i] = char(c);
    key = NextKey(key, c, cipher);
  }
  return result;
}

std::string DecipherText(const std::string& text, const TCipherKey& cipher) {
  std::string result(text.size(), '\0');
  uint16_t key = cipher.Start;
  for (size_t i = 0; i < text.size(); ++i) {
    // The key advances on the byte as read, not on the deciphered one, matching EncipherText.
    // Deciphering therefore has to start at the first byte.
    uint8_t c = uint8_t(text[i]);
    result[i] = char(c ^ uint8_t(key >> 8));
    key = NextKey(key, c, cipher);
  }
  return result;
}

std::string EncipherText(const std::string& text) { return EncipherText(text, CipherKey()); }
std::string DecipherText(const std::string& text) { return DecipherText(text, CipherKey()); }
std::string EncryptHex(const std::string& text) { return EncryptHex(text, CipherKey()); }
std::string DecryptHex(const std::string& hex) { return DecryptHex(hex, CipherKey()); }

std::string EncryptHex(const std::string& text, const TCipherKey& key) {
  std::string enciphered = EncipherText(text, key);
  return ToHex(reinterpret_cast<const unsigned char*>(enciphered.data()), enciphered.size(), true);
}

std::string DecryptHex(const std::string& hex, const TCipherKey& key) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Lenient, unlike FromHexStrict: an unpaired last digit is dropped and a character that is no
  // hex digit counts as 0, so "4G" reads as 0x40.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(HexDigitValue(hex[i]) * 16 + HexDigitValue(hex[i + 1]));
  return DecipherText(bytes, key);
}

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return 0;
}

// ---- Check hash ----------------------------------------------------------

int32_t ByteSum(const std::string& text, int length) {
  uint32_t sum = 0;
  size_t count = length <= 0 ? 0 : std::min(text.size(), size_t(length));
  for (size_t i = 0; i < count; ++i) sum += uint8_t(text[i]);
  return int32_t(sum);
}

int32_t IntPower(int32_t value, int exponent) {
  if (exponent <= 0) return 1;
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined.
  uint32_t result = uint32_t(value);
  for (int i = 1; i < exponent; ++i) result *= uint32_t(value);
  return int32_t(result);
}

// Computes a^3 + t - h^2 modulo 2^32 from the byte sums of the whole, the first half and the first
// third of length. For seed 1, "AB" and length 2: s = 1, a = 131 + 1 = 132, h = 65, t = 0 + 1,
// giving 2299968 + 1 - 4225 = 2295744.
int32_t TextCheckHash(int32_t seed, const std::string& text, int length) {
  if (text.empty() || length <= 0) return 0;
  uint32_t s = 0;
  for (int shift = 0; shift < 32; shift += 8) s += (uint32_t(seed) >> shift) & 0xFF;
  uint32_t a = uint32_t(ByteSum(text, length)) + s;
  uint32_t h = uint32_t(ByteSum(text, length / 2));
  uint32_t t = uint32_t(ByteSum(text, length / 3)) + s;
  return int32_t(uint32_t(IntPower(int32_t(a), CheckExponentHigh)) + t -
                 uint32_t(IntPower(int32_t(h), CheckExponentLow)));
}

int32_t AccessCheckValue(const std::string& text) { return AccessCheckValue(text, SiteSecret()); }

// Empty text gives 0, the value a null field is read as in CheckFieldHash. Other text gives the
// first four HMAC bytes, high byte first whatever the machine's byte order. Stored values match
// only while the secret stays the same.
int32_t AccessCheckValue(const std::string& text, const std::string& secret) {
  if (text.empty()) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), digest, &length) ||
      length < 4)
    throw std::runtime_error("Check value failed");
  return int32_t((uint32_t(digest[0]) << 24) | (uint32_t(digest[1]) << 16) | (uint32_t(digest[2]) << 8) |
                 uint32_t(digest[3]));
}

// ---- Password hash -------------------------------------------------------

std::string HashPassword(const std::string& password, int iterations) {
  // ParsePasswordHash refuses counts outside this range, so such a hash could never be verified.
  if (iterations < MinPasswordHashIterations || iterations > MaxPasswordHashIterations)
    throw std::invalid_argument("Password hash iterations out of range");
  // A fresh salt makes two hashes of one password differ; compare with VerifyPassword, not by
  // text.
  std::vector<unsigned char> salt(SaltBytes);
  if (RAND_bytes(salt.data(), int(salt.size())) != 1) throw std::runtime_error("No random salt available");
  std::vector<unsigned char> hash = Pbkdf2(password, salt, iterations);
  return std::string(PasswordScheme) + "$" + std::to_string(iterations) + "$" + ToHex(salt.data(), salt.size(), false) +
         "$" + ToHex(hash.data(), hash.size(), false);
}

bool VerifyPassword(const std::string& password, const std::string& storedHash) {
  TPasswordHash stored;
  if (!ParsePasswordHash(storedHash, stored)) return false;
  // Uses the stored salt and count, so hashes made with another iteration setting still verify.
  std::vector<unsigned char> hash = Pbkdf2(password, stored.Salt, stored.Iterations);
  // Takes the same time wherever the first difference lies.
  return CRYPTO_memcmp(hash.data(), stored.Hash.data(), PasswordHashBytes) == 0;
}

// Text that does not parse, empty text included, needs a rehash; a count higher than asked for
// does not.
bool PasswordNeedsRehash(const std::string& storedHash, int iterations) {
  TPasswordHash stored;
  return !ParsePasswordHash(storedHash, stored) || stored.Iterations < iterations;
}
