// The library's three C exports for the web host: start-up once, one request
// turned into a TWebRequest, dispatched, and its answer handed back through
// the host's callbacks, and the end. Nothing is thrown across this boundary.
#include "web/KestroWebApi.h"

#include "PageTemplates.h"
#include "web/WebGlobals.h"
#include "web/WebModule.h"
#include "web/WebModuleFrame.h"
#include "web/webkestrointerface.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

// The flag is spent only when the start-up lambda returns normally; if it throws, the next
// GetExtensionVersion call tries again.
std::once_flag StartOnce;

// The request headers the module reads, by their lower-case names.
constexpr const char* UsedHeaders[] = {"host",       "origin",          "referer",
                                       "user-agent", "accept-language", "if-modified-since"};

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Hands the answer over in the order status, headers, body, passing over each callback the host
// left null. The pointers belong to the caller's local answer, so they hold only until that answer
// is destroyed.
void Send(const TWebResponse& answer, KWResponse* response) {
  if (response->SetStatus) response->SetStatus(response, answer.Status);
  if (response->AddHeader) {
    response->AddHeader(response, "Content-Type", answer.ContentType.c_str());
    for (const auto& [name, value] : answer.Headers) response->AddHeader(response, name.c_str(), value.c_str());
  }
  if (response->Write && !answer.Content.empty())
    response->Write(response, answer.Content.data(), answer.Content.size());
}

// The title is escaped by MessagePage but the text goes in as HTML, so callers pass fixed words
// without mark-up characters.
TWebResponse PlainAnswer(int status, const std::string& title, const std::string& text) {
  TWebResponse answer;
  answer.Status = status;
  answer.Content = MessagePage(title, text);
  AddSecurityHeaders(answer);
  return answer;
}

}   // namespace

extern "C" int GetExtensionVersion(KWExtensionVersion* version) {
  try {
    std::call_once(StartOnce, [] {
      // The file as the host loaded it (its folder holds Kestroweb.ini); links are not resolved.
      Dl_info info{};
      std::string libraryFile;
      if (dladdr(reinterpret_cast<void*>(&GetExtensionVersion), &info) != 0 && info.dli_fname)
        libraryFile = info.dli_fname;
      // Set before CreateExtension so the path is already known while start-up runs; it is empty
      // when dladdr finds nothing.
      SetLibraryFile(libraryFile);
      TWKIReturn result;
      CreateExtension(result);
      // Comes after CreateExtension, so a path that was found replaces whatever name start-up
      // left, and an empty one changes nothing.
      if (!libraryFile.empty()) Web.ModuleName = libraryFile;
    });
  } catch (...) {
    // Start-up keeps its own outcome in StartupResult; every request shows it.
  }
  if (version) {
    version->ApiVersion = KW_API_VERSION;
    std::snprintf(version->Description, sizeof version->Description, "Kestro Web Extension %s", WebExtensionVersion);
  }
  // Returns 1 even when start-up threw, so the host's result says nothing about whether start-up
  // worked.
  return 1;
}

extern "C" int HttpExtensionProc(const KWRequest* request, KWResponse* response) {
  // Without a response there is no callback to answer through, so the status can only be returned.
  if (!response) return 500;
  try {
    if (!request) {
      const TWebResponse answer = PlainAnswer(400, "400 Bad Request", "The request could not be read.");
      Send(answer, response);
      return answer.Status;
    }
    // Tested before the body is copied, so an oversized one costs no memory here. A body of
    // exactly MaxWebRequestBody bytes still passes.
    if (request->BodyLength > MaxWebRequestBody) {
      const TWebResponse answer =
          PlainAnswer(413, "413 Payload Too Large", "The request is larger than the web extension accepts.");
      Send(answer, response);
      return answer.Status;
    }
    TWebRequest webRequest;
    webRequest.Method = request->Method ? request->Method : "GET";
    webRequest.Path = request->Path && *request->Path ? request->Path : "/";
    webRequest.Query = Text(request->Query);
    webRequest.ContentType = Text(request->ContentType);
    // Copied by length and not as a C string, so a zero byte inside the body does not cut it
    // short.
    if (request->Body && request->BodyLength > 0) webRequest.Body.assign(request->Body, request->BodyLength);
    webRequest.MountPath = Text(request->MountPath);
    webRequest.RemoteAddress = Text(request->RemoteAddress);
    // A header for which the host returns null gets no entry, while an empty value is kept as an
    // entry.
    if (request->Header)
      for (const char* name : UsedHeaders)
        if (const char* value = request->Header(request, name)) webRequest.Headers[name] = value;
    webRequest.ParseFields();
    TWebResponse answer;
    DispatchWebRequest(webRequest, answer);
    Send(answer, response);
    return answer.Status;
  } catch (...) {
    // Building or sending the error page can throw too, and that must not leave this C function
    // either; the host gets 500 in both cases.
    try {
      const TWebResponse answer = PlainAnswer(500, "500 Internal Server Error", "The request could not be answered.");
      Send(answer, response);
    } catch (...) {
    }
    return 500;
  }
}

extern "C" int IdleExtension(void) {
  try {
    IdleCleanup();
  } catch (...) {
  }
  return 1;
}

extern "C" int TerminateExtension(unsigned /*flags*/) {
  try {
    TWKIReturn result;
    DestroyExtension(result);
  } catch (...) {
  }
  return 1;
}
