// A stand-in for the web extension that the host tests load: it answers
// every request with what it received, so a test sees exactly what the host
// handed over.
//
//   /count  the number of requests that reached it before (text)
//   /page   a small HTML page (title "Fake page") with the echo in #echo
//   other   the echo as text: one "name=value" line for the method, path,
//           query, content type, mount path, the X-Test header and the body
//
// The query "status=<n>" sets the answer's status. TerminateExtension writes
// the file named by the environment variable FAKE_KESTROWEB_MARKER.
#include "web/KestroWebApi.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::atomic<long> RequestCount{0};

void Reply(KWResponse* response, int status, const char* type, const std::string& body) {
  response->SetStatus(response, status);
  response->AddHeader(response, "Content-Type", type);
  response->AddHeader(response, "X-Fake-Extension", "1");
  response->Write(response, body.data(), body.size());
}

std::string HtmlText(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}   // namespace

extern "C" {

__attribute__((visibility("default"))) int GetExtensionVersion(KWExtensionVersion* version) {
  version->ApiVersion = KW_API_VERSION;
  std::snprintf(version->Description, sizeof version->Description, "%s", "Fake extension for the host tests");
  return 1;
}

__attribute__((visibility("default"))) int HttpExtensionProc(const KWRequest* request, KWResponse* response) {
  const std::string path = request->Path;
  if (path == "/count") {
    Reply(response, 200, "text/plain", std::to_string(RequestCount.load()));
    return 200;
  }
  // A failure that leaves the call: what the host does with one.
  if (path == "/throw") throw std::runtime_error("secret detail of the failure");
  ++RequestCount;
  const char* test = request->Header(request, "x-test");
  const std::string echo = std::string("method=") + request->Method + "\npath=" + path + "\nquery=" + request->Query +
                           "\ntype=" + request->ContentType + "\nmount=" + request->MountPath +
                           "\nheader=" + (test ? test : "(none)") +
                           "\nbody=" + std::string(request->Body, request->BodyLength) + "\n";
  int status = 200;
  const std::string query = request->Query;
  if (query.rfind("status=", 0) == 0) status = std::atoi(query.c_str() + 7);
  if (path == "/page")
    Reply(response, status, "text/html; charset=utf-8",
          "<!DOCTYPE html><html><head><title>Fake page</title><link rel=\"stylesheet\" href=\"../PelMora.css\">"
          "</head><body><img id=\"logo\" src=\"../images/kestro-web98.gif\"><pre id=\"echo\">" +
              HtmlText(echo) + "</pre></body></html>");
  else
    Reply(response, status, "text/plain; charset=utf-8", echo);
  return status;
}

__attribute__((visibility("default"))) int TerminateExtension(unsigned) {
  if (const char* marker = std::getenv("FAKE_KESTROWEB_MARKER")) {
    if (FILE* file = std::fopen(marker, "w")) {
      std::fprintf(file, "terminated after %ld requests\n", RequestCount.load());
      std::fclose(file);
    }
  }
  return 1;
}
}
