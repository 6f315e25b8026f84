// Text helpers of the web pages.
//
// Each escape is one pass over the bytes, so nothing it writes is escaped
// again. Work-request numbers in links are bound to their context: the
// number is masked with a pad keyed on the context id and followed by a tag
// keyed on the context id and the number, both from the extension's secret.
// A link copied into another context, or altered, decodes as "0".
#include "web/WebUtils.h"

#include "web/WebGlobals.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace {

const char HexDigits[] = "0123456789abcdef";

// Returns -1 for a character that is no hex digit, so callers test the sign before they combine
// two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes A to Z only and ignores the locale; the bytes of a UTF-8 character pass unchanged, and
// the length stays the same.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// The whole text as a signed integer; false when it is not one.
template <typename T>
bool WholeInteger(const std::string& text, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // from_chars skips no leading blanks, takes no plus sign and reports overflow as an error. The
  // test of ptr refuses trailing text, so "12x" fails even though value has been set to 12 by
  // then.
  auto [ptr, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && ptr == end;
}

// Number bytes of a link and of its tag.
constexpr size_t NumberBytes = 8;
constexpr size_t TagBytes = 8;

// The colon keeps the two parts apart: without it, context "a1" with number 2 and context "a" with
// number 12 would give the same input.
std::string NumberTag(const std::string& contextId, int64_t number) {
  return KeyedDigest("wrq-tag", contextId + ":" + std::to_string(number)).substr(0, TagBytes);
}

// Depends on the context alone, because decoding must rebuild the pad before it knows the number.
std::string NumberPad(const std::string& contextId) { return KeyedDigest("wrq-pad", contextId).substr(0, NumberBytes); }

// Whether the folder holds the file: by its exact name, else by a name that
// differs only in letter case (settings files are named either way).
bool FolderHoldsFile(const std::string& folder, const std::string& file) {
  // The two names are joined as they stand, so a folder that is not empty must end with its
  // separator.
  std::error_code error;
  if (std::filesystem::is_regular_file(folder + file, error)) return true;
  const std::string wanted = LowerAscii(file);
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error);
  if (error) return false;
  for (const auto& entry : it) {
    if (LowerAscii(entry.path().filename().string()) != wanted) continue;
    // A directory whose name matches is passed over and the search goes on.
    if (entry.is_regular_file(error)) return true;
  }
  return false;
}

bool ListHolds(const std::vector<std::string>& list, const std::string& name) {
  const std::string wanted = LowerAscii(name);
  return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return LowerAscii(item) == wanted; });
}

}   // namespace

// ---- Text encoding --------------------------------------------------------

std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replacement) {
  // An empty search text matches everywhere without moving forward, so the loop below would never
  // end.
  if (find.empty()) return text;
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  // The search resumes behind the match in the source, so replacements are not searched again:
  // "aaa" with "aa" replaced by "a" gives "aa".
  for (size_t pos; (pos = text.find(find, from)) != std::string::npos; from = pos + find.size()) {
    result.append(text, from, pos - from);
    result += replacement;
  }
  result.append(text, from, std::string::npos);
  return result;
}

std::string UrlEncode(const std::string& text) {
  std::string result;
  result.reserve(text.size() * 3);
  // The byte must be unsigned: a negative char would index HexDigits out of range. A blank becomes
  // "%20" and a plus sign "%2b", so UrlDecode restores both.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      result += char(c);
    } else {
      result += '%';
      result += HexDigits[c >> 4];
      result += HexDigits[c & 15];
    }
  }
  return result;
}

std::string UrlDecode(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      result += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. Both digits are then skipped, so "%2541"
      // decodes to "%41" and no further.
      result += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      // A percent sign without two hex digits behind it, as in "100%", is kept as it is.
      result += c;
    }
  }
  return result;
}

std::string PageText(const std::string& message) {
  // Escaping comes first, or the inserted <br> would itself be escaped. The pair "\r\n" goes
  // before the single "\r", so that it makes one break and leaves no stray "\n".
  return ReplaceAll(ReplaceAll(HtmlEscape(message), "\r\n", "<br>"), "\r", "<br>");
}

std::string HexText(const unsigned char* bytes, size_t count) {
  std::string hex;
  hex.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    hex += HexDigits[bytes[i] >> 4];
    hex += HexDigits[bytes[i] & 15];
  }
  return hex;
}

std::string HtmlEscape(const std::string& text) {
  std::string result;
  result.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&#39;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

// Escapes only the quote character it is given, so the result belongs inside a literal that uses
// that same quote.
std::string ScriptEscape(const std::string& text, char quote) {
  std::string result;
  result.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      result += "\\x3c";   // no "</script>" or "<!--" can end the script block
    } else if (c == '\\') {
      result += "\\\\";
    } else if (c == quote) {
      result += '\\';
      result += c;
    } else if (c == '\r') {
      result += "\\n";
      // A "\r\n" pair counts as one line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The line and paragraph separators end a string literal in older scripts.
      result += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

// Each line break becomes one blank, with "\r\n" taken as a single break: "a\r\nb" gives "a b".
std::string SingleLine(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      result += ' ';
    } else {
      result += c;
    }
  }
  return result;
}

// ---- Work-request numbers in links ------------------------------------------

std::string EncodeWorkRequestNumber(const std::string& contextId, const std::string& numberText) {
  // The toolbar's link for a new request carries "-1" in clear; DecodeWorkRequestNumber lets it
  // through in the same way.
  if (numberText == "-1") return numberText;
  int64_t number = 0;
  // The reset matters, since a failed parse can leave the leading digits in number. Unreadable
  // text is thus encoded as 0.
  if (!WholeInteger(numberText, number)) number = 0;
  const std::string pad = NumberPad(contextId);
  const std::string tag = NumberTag(contextId, number);
  std::string result;
  result.reserve(2 * (NumberBytes + TagBytes));
  const uint64_t bits = uint64_t(number);
  for (size_t i = 0; i < NumberBytes; ++i) {
    // The highest byte goes first: i = 0 shifts by 56, i = 7 by 0. Decoding relies on this order.
    const unsigned char byte = (unsigned char)(bits >> (8 * (NumberBytes - 1 - i))) ^ (unsigned char)pad[i];
    result += HexDigits[byte >> 4];
    result += HexDigits[byte & 15];
  }
  for (size_t i = 0; i < TagBytes; ++i) {
    const unsigned char byte = (unsigned char)tag[i];
    result += HexDigits[byte >> 4];
    result += HexDigits[byte & 15];
  }
  return result;
}

std::string DecodeWorkRequestNumber(const std::string& contextId, const std::string& text) {
  if (text == "-1") return text;
  // Exactly 32 digits, which also keeps every index below in range.
  if (text.size() != 2 * (NumberBytes + TagBytes)) return "0";
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return "0";
    bytes += char(high * 16 + low);
  }
  const std::string pad = NumberPad(contextId);
  uint64_t bits = 0;
  // Removes the pad and shifts the bytes back in, highest first.
  for (size_t i = 0; i < NumberBytes; ++i) bits = (bits << 8) | ((unsigned char)bytes[i] ^ (unsigned char)pad[i]);
  const int64_t number = int64_t(bits);
  // The tag is computed from the number just unmasked, so a changed digit in either half, or
  // another context's pad, makes the comparison fail.
  const std::string tag = NumberTag(contextId, number);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a tag was right.
  if (CRYPTO_memcmp(tag.data(), bytes.data() + NumberBytes, TagBytes) != 0) return "0";
  return std::to_string(number);
}

// ---- Paths and names --------------------------------------------------------

std::string StripTrailingFolder(const std::string& folder, const std::string& subFolder, const std::string& file) {
  if (subFolder.empty()) return folder;
  const size_t pos = LowerAscii(folder).find(LowerAscii(subFolder));
  // The match must reach the end of the folder: "/srv/web/" with "web/" matches at 5, and 5 + 4 is
  // its length, leaving "/srv/". That parent is returned only if it holds the file.
  if (pos == std::string::npos || pos + subFolder.size() != folder.size()) return folder;
  const std::string above = folder.substr(0, pos);
  return FolderHoldsFile(above, file) ? above : folder;
}

// Positions count from 1, and 0 means not found: "b" in "abcb" gives 4.
int LastPos(const std::string& subText, const std::string& text) {
  if (subText.empty()) return 0;
  const size_t pos = text.rfind(subText);
  return pos == std::string::npos ? 0 : int(pos) + 1;
}

std::string UniqueName(const std::string& name, const std::vector<std::string>& list) {
  std::string candidate = name.empty() ? "noname" : name;
  int64_t counter = 1;
  while (ListHolds(list, candidate)) {
    const size_t open = candidate.rfind('(');
    int64_t number = 0;
    if (candidate.size() > 2 && candidate.back() == ')' && open != std::string::npos &&
        WholeInteger(candidate.substr(open + 1, candidate.size() - open - 2), number) && number < INT64_MAX) {
      // Counts an existing suffix up: a taken "Tab (7)" becomes "Tab (8)". The maximum keeps a
      // negative suffix from setting the count, so "Tab (-5)" becomes "Tab (1)". The INT64_MAX
      // test above keeps number + 1 from overflowing.
      candidate = candidate.substr(0, open + 1) + std::to_string(std::max(counter, number + 1)) + ")";
    } else {
      // A name without a numeric suffix gets one: "Tab" becomes "Tab (1)", and if that is taken
      // too, the branch above makes "Tab (2)".
      candidate = name + " (" + std::to_string(counter) + ")";
      ++counter;
    }
  }
  return candidate;
}

// Control characters, tabs and line breaks included, are refused at any length; empty text passes.
bool IsShortLine(const std::string& text, size_t characters) {
  size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
    // UTF-8 continuation bytes are not counted, so a two-byte letter such as "é" counts as one
    // character.
    if ((byte & 0xC0) != 0x80 && ++count > characters) return false;   // a character starts
  }
  return true;
}

std::string RelationName(int kind) {
  switch (kind) {
    case 0:
      return "Peer";
    case 1:
      return "Parent";
    case 2:
      return "Child";
    default:
      return "unknown";
  }
}
