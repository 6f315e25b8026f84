/*
 * Checks the settings cipher, the 32-bit check hash and the salted password hash, first on plain
 * strings and then through dataset fields. The cipher key and the site secret are process-wide
 * state, so the tests that change them hold a SecretGuard, which puts both back on entry and on
 * exit. The field tests use a one-row dataset in memory that must be opened, loaded and put into
 * edit mode, in that order, before a field is written.
 */
#include "data/Crypt.h"

#include "engine/DataSet.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// One row held in memory: an integer field "Check", a text field "Password".
class TOneRowSet : public TDataSet {
 public:
  void First() override {}
  void Last() override {}
  // With a single row, a step forward can only run off the end and a step back off the start, so
  // moving sets the flag and loads nothing.
  void Next() override { SetEof(true); }
  void Prior() override { SetBof(true); }
  int RecordCount() override { return 1; }
  TValues Row{TValue(), TValue()};

 protected:
  void InternalOpen() override {
    TFieldDef check;
    check.Name = "Check";
    check.DataType = ftInteger;
    // Field numbers count from 1, whereas the values in Row count from 0.
    check.FieldNo = 1;
    TFieldDef password;
    password.Name = "Password";
    password.DataType = ftString;
    password.Size = 200;
    password.FieldNo = 2;
    SetFieldDefs({check, password});
  }
  void InternalClose() override {}
  void InternalPost(bool, const TValues&, TValues& newValues) override { Row = newValues; }
  void InternalDelete(const TValues&) override {}

 public:
  // Does the positioning that First leaves out: puts Row into the fields and clears both end
  // flags, so that the set stands on a record. It needs the field definitions, so it comes after
  // Open.
  void Load() {
    LoadRecord(Row);
    SetEof(false);
    SetBof(false);
  }
};

// The built-in key and secret while it lives (a database installed by an
// earlier test leaves its own secret in use).
class SecretGuard {
 public:
  SecretGuard() { Reset(); }
  ~SecretGuard() { Reset(); }
  static void Reset() {
    SetCipherKey(BuiltInCipherKey);
    SetSiteSecret("");
  }
};

// ---- cipher ----------------------------------------------------------------

TEST(SettingsCipher, RoundTripsEveryByteAndLongValues) {
  std::string everyByte;
  // The counter is an int because a byte-sized one would wrap at 255 and never end the loop. The
  // text holds a zero byte too, so nothing may stop at one.
  for (int b = 0; b < 256; ++b) everyByte += char(b);
  const std::string values[] = {
      "",          "a", "abc", std::string(99, 'x'), std::string(100, 'y'), everyByte, everyByte + everyByte + "tail",
      "pässwörd €"};
  for (const std::string& value : values) {
    std::string hex = EncryptHex(value);
    // Two digits per byte: the longest value, 256 + 256 + 4 = 516 bytes, gives 1032 digits.
    EXPECT_EQ(hex.size(), value.size() * 2);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(DecryptHex(hex), value) << "length " << value.size();
    EXPECT_EQ(DecipherText(EncipherText(value)), value);
  }
}

TEST(SettingsCipher, HidesTheValueAndChainsTheKey) {
  EXPECT_NE(EncryptHex("secret"), "736563726574");   // not the plain bytes
  // The key stream follows the enciphered bytes: equal prefixes encipher alike,
  // a change moves every later byte.
  std::string a = EncryptHex("password1");
  std::string b = EncryptHex("password2");
  // Both texts share the eight bytes of "password", which make 16 digits; only the ninth byte
  // differs.
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  // The changed first byte takes two digits, which are cut off. The rest must differ although the
  // plain bytes behind it are the same.
  EXPECT_NE(EncryptHex("Xassword1").substr(2), a.substr(2));
}

TEST(SettingsCipher, HexReadingRules) {
  std::string hex = EncryptHex("abc");
  EXPECT_EQ(DecryptHex(hex + "7"), "abc");   // odd last digit ignored
  std::string lower = hex;
  for (char& c : lower) c = char(std::tolower(c));
  EXPECT_EQ(DecryptHex(lower), "abc");
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('G'), 0);
}

TEST(SettingsCipher, KeyComesFromTheSettings) {
  SecretGuard guard;
  std::string builtIn = EncryptHex("Value");
  std::map<std::string, std::string> settings{{"CipherKey", "1,3,5"}};
  // The map is captured by reference, so each later load sees the entries as they have been edited
  // since.
  auto reader = [&](const std::string& section, const std::string& ident, const std::string& dflt) {
    EXPECT_EQ(section, "Security");
    auto it = settings.find(ident);
    return it == settings.end() ? dflt : it->second;
  };
  LoadSecuritySettings(reader);
  EXPECT_EQ(CipherKey(), (TCipherKey{1, 3, 5}));
  EXPECT_NE(EncryptHex("Value"), builtIn);
  EXPECT_EQ(DecryptHex(EncryptHex("Value")), "Value");
  // One bad part rejects the whole key: wrong count, a letter, 70000 or a negative number. The
  // first round starts from 1,3,5, so it also shows that a refused key does not leave the earlier
  // one in force.
  for (const char* bad : {"", "1,2", "1,2,3,4", "1,x,3", "70000,1,1", "-1,2,3"}) {
    settings["CipherKey"] = bad;
    LoadSecuritySettings(reader);
    EXPECT_EQ(CipherKey(), BuiltInCipherKey) << bad;
  }
  settings.clear();
  LoadSecuritySettings(reader);
  EXPECT_EQ(EncryptHex("Value"), builtIn);
}

// ---- check hash ------------------------------------------------------------

TEST(CheckHash, ArithmeticAndEdgeCases) {
  EXPECT_EQ(IntPower(7, 0), 1);
  EXPECT_EQ(IntPower(7, 1), 7);
  EXPECT_EQ(IntPower(7, 3), 343);
  EXPECT_EQ(IntPower(65536, 2), 0);   // wraps at 32 bits
  // Bytes count as unsigned: 1 + 2 + 255 = 258, where signed ones would give 2.
  EXPECT_EQ(ByteSum("\x01\x02\xff", 3), 258);
  EXPECT_EQ(ByteSum("abc", 1), 97);
  // A length beyond the text stops at its end: 97 + 98 + 99 = 294.
  EXPECT_EQ(ByteSum("abc", 10), 294);
  EXPECT_EQ(TextCheckHash(BuiltInCheckSeed, "", 0), 0);
  EXPECT_EQ(TextCheckHash(BuiltInCheckSeed, "abc", 0), 0);
  EXPECT_NE(TextCheckHash(BuiltInCheckSeed, "abc", 3), 0);
  // Same byte sum over the whole text, different first half: different hash.
  EXPECT_NE(TextCheckHash(BuiltInCheckSeed, "azaz", 4), TextCheckHash(BuiltInCheckSeed, "zaza", 4));
}

TEST(CheckHash, AccessCheckValueIsKeyedWithTheSiteSecret) {
  SecretGuard guard;
  int32_t builtIn = AccessCheckValue("ALICE|Admin");
  EXPECT_EQ(builtIn, AccessCheckValue("ALICE|Admin", std::to_string(BuiltInCheckSeed)));
  EXPECT_NE(AccessCheckValue("ALICE|System"), builtIn);
  EXPECT_EQ(AccessCheckValue(""), 0);
  // Only SiteSecret is overridden and other names get their default, so the secret alone changes
  // the hash.
  LoadSecuritySettings([](const std::string&, const std::string& ident, const std::string& dflt) {
    return ident == "SiteSecret" ? std::string("our site's own secret") : dflt;
  });
  EXPECT_NE(AccessCheckValue("ALICE|Admin"), builtIn);
  SetSiteSecret("");
  EXPECT_EQ(AccessCheckValue("ALICE|Admin"), builtIn);
}

TEST(CheckHash, FieldFormNeverRaises) {
  SecretGuard guard;
  TOneRowSet set;
  set.Open();
  set.Load();
  TField& check = set.FieldByName("Check");
  EXPECT_TRUE(CheckFieldHash("", check));   // empty text against a null field
  set.Edit();
  SetFieldHash("BOB|User", check);
  EXPECT_TRUE(CheckFieldHash("BOB|User", check));
  EXPECT_FALSE(CheckFieldHash("BOB|Admin", check));
  SetSiteSecret("changed");
  // The stored number was made under the earlier secret, so a new secret voids it although text
  // and field are unchanged.
  EXPECT_FALSE(CheckFieldHash("BOB|User", check));
  SetSiteSecret("");
  // Empty text hashes to 0, which is stored as null and not as the number 0.
  SetFieldHash("", check);
  EXPECT_TRUE(check.IsNull());
  TField& text = set.FieldByName("Password");
  text.SetAsString("not a number");
  EXPECT_TRUE(CheckFieldHash("", text));   // unreadable counts as 0
  EXPECT_FALSE(CheckFieldHash("BOB|User", text));
}

// ---- password hash ---------------------------------------------------------

constexpr int FastIterations = MinPasswordHashIterations;

TEST(PasswordHash, RightWrongTamperedAndMalformed) {
  std::string stored = HashPassword("correct horse", FastIterations);
  // The 1000 is FastIterations written out; a new minimum means changing it here and in the
  // malformed texts below.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
  EXPECT_NE(HashPassword("correct horse", FastIterations), stored);   // fresh salt
  EXPECT_TRUE(VerifyPassword("correct horse", stored));
  EXPECT_FALSE(VerifyPassword("correct horsf", stored));
  EXPECT_FALSE(VerifyPassword("", stored));

  // Swaps one digit for another valid one in a copy, so the text stays well formed and only the
  // hash comparison can refuse it.
  auto tamper = [&](size_t pos) {
    std::string t = stored;
    t[pos] = t[pos] == '0' ? '1' : '0';
    return t;
  };
  // The first separator is at index 13, so a search from 15 finds the one after 1000, at 18, and
  // the salt starts at 19.
  size_t saltPos = stored.find('$', 15) + 1;
  // The first three keep the layout and must fail on the hash. The others break the layout or the
  // iteration limits, and must give false instead of raising, even for a count too large for 32
  // bits.
  const std::string bad[] = {
      tamper(stored.size() - 1),                                    // hash digit
      tamper(saltPos),                                              // salt digit
      "pbkdf2-sha256$1001" + stored.substr(stored.find('$', 15)),   // iterations
      "",
      "12345",
      "pbkdf2-sha1" + stored.substr(13),
      stored + "$",
      stored.substr(0, stored.size() - 2),                         // short hash
      "pbkdf2-sha256$999" + stored.substr(stored.find('$', 15)),   // too few iterations
      "pbkdf2-sha256$99999999999" + stored.substr(stored.find('$', 15)),
      "pbkdf2-sha256$x" + stored.substr(stored.find('$', 15)),
      "pbkdf2-sha256$1000$zz$" + stored.substr(stored.rfind('$') + 1),
      "pbkdf2-sha256$1000$$" + stored.substr(stored.rfind('$') + 1),
  };
  for (const std::string& text : bad) EXPECT_FALSE(VerifyPassword("correct horse", text)) << text;

  // The stored count of 1000 is too low for the default but enough when 1000 is asked for;
  // unreadable text needs a new hash as well.
  EXPECT_TRUE(PasswordNeedsRehash(stored));
  EXPECT_FALSE(PasswordNeedsRehash(stored, FastIterations));
  EXPECT_TRUE(PasswordNeedsRehash("garbage", FastIterations));
  // Making a hash with too few iterations raises, whereas verifying a stored one with too few
  // returns false.
  EXPECT_THROW(HashPassword("x", 10), std::invalid_argument);
}

TEST(PasswordHash, FieldForm) {
  TOneRowSet set;
  set.Open();
  set.Load();
  TField& field = set.FieldByName("Password");
  EXPECT_TRUE(CheckPasswordField("", field));   // no password set
  EXPECT_FALSE(CheckPasswordField("anything", field));
  set.Edit();
  SetPasswordField("s3cret", field, FastIterations);
  EXPECT_EQ(field.AsString().find("s3cret"), std::string::npos);
  EXPECT_TRUE(CheckPasswordField("s3cret", field));
  EXPECT_FALSE(CheckPasswordField("", field));
  EXPECT_FALSE(CheckPasswordField("S3cret", field));
  field.SetAsString("12345");   // an old integer hash is no password hash
  EXPECT_FALSE(CheckPasswordField("s3cret", field));
  // An empty password is stored as null and not as a hash of empty text, which brings back the
  // state the test began with.
  SetPasswordField("", field);
  EXPECT_TRUE(field.IsNull());
}

}   // namespace
