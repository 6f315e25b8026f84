// (being written: the start-up, the call layer and the contexts)
#include "web/webkestrointerface.h"

#include "web/WebGlobals.h"

const char* const VirtualDirectoryAdvice =
    "The KestroWeb virtual directory anonymous login may not have access to the Kestro Server directory.<br><br>Try "
    "using the Internet Service Manager to alter the virtual directory security. The anonymous login account must be "
    "set to an account that has access to the Kestro Server directory.";

namespace {
void NotYet(TWKIReturn& result) {
  SetReturn(result, 1, 1, "DLL Problem", "The Kestro DLL has not been initialized");
}
}  // namespace

void SetLibraryFile(const std::string& libraryFile) { Web.LibraryFile = libraryFile; }
void CreateExtension(TWKIReturn& result) { NotYet(result); }
void StartExtension(TWKIReturn& result) { NotYet(result); }
void DestroyExtension(TWKIReturn& result) { ClearReturn(result); }
std::string ExtensionVersion() { return WebExtensionVersion; }
void CheckExtensionStarted(TWKIReturn& result) { NotYet(result); }
bool LockRequest() { return false; }
void UnlockRequest(bool) {}
TWebUserContext* LockContext(const std::string&, TWKIReturn& result) {
  NotYet(result);
  return nullptr;
}
void UnlockContext(TWebUserContext*) {}
void CanRunKestroWeb(TWKIReturn& result) { ClearReturn(result); }
bool GetASession(TWKIReturn& result) {
  NotYet(result);
  return false;
}
void ReleaseSessionSlot(TWKIReturn& result) { ClearReturn(result); }
std::string SessionCountsText() { return {}; }
void ReturnFromException(const std::exception& e, TWKIReturn& result) { SetReturn(result, 2, 13, "", e.what()); }
void TraceReturn(const TWKIReturn&) {}
void SetNoContext(TWKIReturn& result, const std::string& contextId) {
  SetReturn(result, 4, 0, "Context ID Not Found: " + contextId, "You must login again to continue.");
}
void SetSessionWaitMilliseconds(int) {}
void WKICreateContext(const std::string&, const std::string&, TWKIReturn& result) { NotYet(result); }
void WKIDeleteContext(const std::string&, TWKIReturn& result) { NotYet(result); }
void WKIGetUserFromContext(const std::string&, TWKIReturn& result) { NotYet(result); }
void WKITabList(const std::string&, TWKIReturn& result) { NotYet(result); }
void WKIReloadSettings(TWKIReturn& result) { NotYet(result); }
TWKIUserSettings WKIGetUserSettings(const std::string&) { return {}; }
void WKISetUserSettings(const std::string&, const TWKIUserSettings&) {}
