/*
 * Downloads one picture into memory with libcurl. FetchPicture checks the address, sets up a
 * handle and blocks in curl_easy_perform, which hands the data to Receive piece by piece and asks
 * Progress whether to stop; both can end the transfer through their return value. The bytes are
 * not checked to be an image.
 */
#include "PictureFetch.h"

#include <curl/curl.h>

#include <cctype>

#include <mutex>

namespace {

struct TSink {
  QByteArray Data;
  bool TooLarge = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const size_t bytes = size * count;
  // Tested before appending, so Data never grows past the limit; a picture of exactly
  // MaxPictureBytes still passes.
  if (sink->Data.size() + qsizetype(bytes) > MaxPictureBytes) {
    sink->TooLarge = true;
    return 0;   // ends the transfer
  }
  sink->Data.append(data, qsizetype(bytes));
  return bytes;
}

int Progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}   // namespace

QByteArray FetchPicture(const std::string& source, int timeoutSeconds, const std::atomic<bool>* cancel) {
  static std::once_flag once;
  // Fetches may run on several threads at once; the global set-up must happen once, before the
  // first handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::string url = source;
  if (StartsWithNoCase(url, "www.")) url = "http://" + url;
  if (!StartsWithNoCase(url, "http:") && !StartsWithNoCase(url, "https:")) return {};
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  TSink sink;
  // At least 1: libcurl takes 0 as its default connection time-out and as no stall check.
  const long seconds = timeoutSeconds < 1 ? 1 : timeoutSeconds;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  // A stalled transfer: below one byte a second for the time-out.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  // Refuses by the size the server announces; Receive counts the bytes when none is announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxPictureBytes));
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // No signals, as libcurl's signal-based time-outs are not fit for use in several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Receive);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || sink.TooLarge) return {};
  return sink.Data;
}
