/*
 * Prepares text for mail headers, starts the MIME and curl libraries once per process, and checks
 * the SMTP server a user typed. The cleaning is layered: SubjectText calls HeaderText, which calls
 * ToUtf8, so bytes are converted before control characters and spaces are dealt with. The server
 * check returns an empty string to accept, otherwise a phrase saying what to type.
 */
#include "data/MailText.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <cctype>
#include <cstring>
#include <mutex>

void InitMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ToUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
  gsize written = 0;
  // Text that is not valid UTF-8 is read as Windows-1252, so byte 0xE9 becomes C3 A9.
  gchar* converted = g_convert_with_fallback(text.data(), gssize(text.size()), "UTF-8", "WINDOWS-1252", "?", nullptr,
                                             &written, nullptr);
  // The "?" fallback does not cover bytes the source charset leaves undefined; those give null,
  // and replacing bytes from 0x80 up leaves plain ASCII.
  if (!converted) {
    std::string result = text;
    for (char& c : result)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return result;
  }
  std::string result(converted, written);
  g_free(converted);
  return result;
}

std::string Utf8Left(const std::string& text, size_t count) {
  size_t letters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls just before a lead byte:
    // "aéb" with count 2 returns the three bytes of "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (letters == count) return text.substr(0, i);
      ++letters;
    }
  }
  return text;
}

std::string HeaderText(const std::string& text) {
  std::string result = ToUtf8(text);
  // Line breaks become spaces, keeping the value on one header line; bytes of multi-byte
  // characters are 0x80 or higher and stay untouched.
  for (char& c : result)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return result;
}

std::string SubjectText(const std::string& text) {
  const std::string header = HeaderText(text);
  std::string result;
  result.reserve(header.size());
  for (char c : header) {
    // Drops leading and repeated spaces, leaving at most one at the end for the check below.
    if (c == ' ' && (result.empty() || result.back() == ' ')) continue;
    result += c;
  }
  if (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

bool ValidServerText(const std::string& server) {
  if (server.empty()) return false;
  for (char c : server)
    if (!isalnum(static_cast<unsigned char>(c)) && !std::strchr(".-_:[]", c)) return false;
  return true;
}

std::string SMTPServerRefusal(const std::string& server) {
  const std::string hostWords =
      "type a host name or address, such as mail.example.com, followed by a colon and a port from 1 to 65535 "
      "where the server needs one";
  std::string host = server;
  std::string port;
  bool hasPort = false;
  if (!server.empty() && server[0] == '[') {
    // An IPv6 address: "[::1]" or "[::1]:2525".
    const size_t close = server.find(']');
    if (close == std::string::npos) return hostWords;
    host = server.substr(1, close - 1);
    const std::string rest = server.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return hostWords;
    hasPort = !rest.empty();
    if (hasPort) port = rest.substr(1);
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return hostWords;
  } else {
    const size_t colon = server.find(':');
    if (colon != std::string::npos) {
      hasPort = true;
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
    }
    // A name of letters, digits, "-" and "_" between single dots (one may end it).
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    // ValidServerText goes first because it rejects an empty name, on which front() and back()
    // would be undefined.
    if (!ValidServerText(name) || name.find_first_of(":[]") != std::string::npos || name.front() == '.' ||
        name.back() == '.' || name.find("..") != std::string::npos)
      return hostWords;
  }
  if (hasPort) {
    // The five-digit cap keeps std::stol in range; an empty or non-digit port becomes 0 and is
    // refused below.
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const long number = digits ? std::stol(port) : 0;
    if (number < 1 || number > 65535) return "type a port from 1 to 65535 after the colon";
  }
  return {};
}
