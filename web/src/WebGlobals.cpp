/*
 * Keeps the web server's process-wide trace and secret key, and signs form tokens with that key.
 * LoadWebSecret only returns the key from its file, making the file if needed; SetWebSecret must
 * install it before tokens are made. Both kinds of token come from KeyedDigest under different
 * purposes. Nothing is stored for a token: the check functions compute it again from the same ids
 * and compare, so a changed key invalidates the tokens given out before.
 */
#include "web/WebGlobals.h"

#include "data/IniMemo.h"
#include "data/VeskFileTrace.h"
#include "web/WebUtils.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TWebGlobals Web;

namespace {

// No lock guards this pointer, so it is to be created and freed while no other thread traces.
std::unique_ptr<TVeskFileTrace> TheTrace;
std::string TheSecret;
std::mutex SecretLock;

}   // namespace

TVeskFileTrace* WebTrace() { return TheTrace.get(); }

void CreateWebTrace(const std::string& fileName) {
  TheTrace = std::make_unique<TVeskFileTrace>();
  TheTrace->SetFileName(fileName);
}

void FreeWebTrace() { TheTrace.reset(); }

// Text traced before CreateWebTrace or after FreeWebTrace is dropped without an error.
void Trace(const std::string& text, int level) {
  if (TheTrace) TheTrace->Write(text, level);
}

// The trace gets enough of a context id to tell sessions apart but not enough to use one:
// "A1B2C3D4E5" is written as "A1B2C3...".
std::string TraceId(const std::string& contextId) {
  if (contextId.size() <= 6 || contextId == NoContext) return contextId;
  return contextId.substr(0, 6) + "...";
}

std::string TraceUser(const std::string& userId) {
  // A posted id may be as long as a request: the trace keeps its start.
  constexpr size_t Longest = 64;
  std::string text;
  for (unsigned char c : userId) {
    // Control characters are left out, so a posted id cannot start a new line in the trace; they
    // do not count towards the length.
    if (c < 0x20 || c == 0x7f) continue;
    // Tested before the character is added: an id of exactly 64 comes back whole, and the 65th
    // brings the dots.
    if (text.size() == Longest) return text + "...";
    text += char(c);
  }
  return text;
}

const std::string& WebSecret() {
  std::lock_guard<std::mutex> guard(SecretLock);
  return TheSecret;
}

void SetWebSecret(const std::string& secret) {
  std::lock_guard<std::mutex> guard(SecretLock);
  TheSecret = secret;
}

std::string LoadWebSecret(const std::string& serverFolder) {
  std::string folder = serverFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string fileName = folder + "KestroWeb.key";
  // The second pass is for the process that loses the race to create the file: it waits 50 ms and
  // reads the winner's key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // The key written below takes 65 bytes, 64 hex digits and a line feed, so it fits with room
      // to spare.
      char buffer[128];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      ::close(fd);
      std::string text = got > 0 ? std::string(buffer, size_t(got)) : std::string();
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
      if (text.size() >= 32) return text;
      // A file another process is still writing: read it again below.
    }
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("No random source for the web key");
    const std::string secret = HexText(random, sizeof random);
    // O_EXCL lets just one process create the file, so all of them end up with the same key; mode
    // 0600 keeps it to the owner.
    const int out = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
      const std::string line = secret + "\n";
      const bool written = ::write(out, line.data(), line.size()) == ssize_t(line.size());
      ::close(out);
      if (!written) throw std::runtime_error("Cannot write the web key: " + fileName);
      return secret;
    }
    if (errno != EEXIST)
      throw std::runtime_error("Cannot create the web key: " + fileName + ": " + std::strerror(errno));
    ::usleep(50000);   // another process made it first
  }
  // Reached when the file exists but gave no key of 32 characters on either pass; it is not
  // overwritten.
  throw std::runtime_error("Cannot read the web key: " + fileName);
}

// Returns the 32 raw bytes of an HMAC-SHA256, not hex text. The purpose is signed along with the
// text, so a token made for one purpose does not match for another.
std::string KeyedDigest(const std::string& purpose, const std::string& text) {
  const std::string secret = WebSecret();
  const std::string message = purpose + '\n' + text;
  unsigned char digest[EVP_MAX_MD_SIZE];
  // A list page signs every request number it links: each thread keys HMAC
  // once (again when the secret changes) and signs from a copy of that
  // state, instead of fetching and keying it for every digest.
  struct TKeyed {
    // The secret that Context was keyed with; comparing it shows when SetWebSecret has changed the
    // key.
    std::string Secret;
    EVP_MAC_CTX* Context = nullptr;
    ~TKeyed() { EVP_MAC_CTX_free(Context); }
  };
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  thread_local TKeyed keyed;
  if (mac && !secret.empty() && (!keyed.Context || keyed.Secret != secret)) {
    EVP_MAC_CTX_free(keyed.Context);
    keyed.Context = EVP_MAC_CTX_new(mac);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    if (keyed.Context &&
        EVP_MAC_init(keyed.Context, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), params) == 1)
      keyed.Secret = secret;
    else {
      // With no keyed context left, the digest is made by the one-call HMAC at the end.
      EVP_MAC_CTX_free(keyed.Context);
      keyed.Context = nullptr;
    }
  }
  if (keyed.Context && keyed.Secret == secret) {
    // Finishing a digest uses up its context, so the copy is finished and the keyed one stays
    // ready for the next call.
    EVP_MAC_CTX* context = EVP_MAC_CTX_dup(keyed.Context);
    size_t length = 0;
    const bool done =
        context &&
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
        EVP_MAC_final(context, digest, &length, sizeof digest) == 1;
    EVP_MAC_CTX_free(context);
    if (done) return std::string(reinterpret_cast<const char*>(digest), length);
  }
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Half of the digest is used: 16 bytes, giving 32 hex characters.
std::string FormToken(const std::string& contextId) {
  const std::string digest = KeyedDigest("form", contextId);
  return HexText(reinterpret_cast<const unsigned char*>(digest.data()), 16);
}

bool CheckFormToken(const std::string& contextId, const std::string& token) {
  const std::string expected = FormToken(contextId);
  // The lengths must agree first, as the comparison reads that many bytes from both. CRYPTO_memcmp
  // takes the same time wherever the texts differ.
  return token.size() == expected.size() && CRYPTO_memcmp(token.data(), expected.data(), token.size()) == 0;
}

// Binds the form to the user as well as the context. The login is upper-cased, so "anna" and
// "ANNA" get the same token.
std::string FormUserToken(const std::string& contextId, const std::string& loginId) {
  const std::string digest = KeyedDigest("formuser", contextId + "\n" + UpperCase(loginId));
  return HexText(reinterpret_cast<const unsigned char*>(digest.data()), 16);
}

bool CheckFormUserToken(const std::string& contextId, const std::string& loginId, const std::string& token) {
  const std::string expected = FormUserToken(contextId, loginId);
  return token.size() == expected.size() && CRYPTO_memcmp(token.data(), expected.data(), token.size()) == 0;
}
