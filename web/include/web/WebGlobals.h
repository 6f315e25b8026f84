// The process-wide values of the web extension: what start-up settled (the
// folders, the settings files, the database mode), its outcome, the trace and
// the secret the links are keyed with. One set per loaded library.
#pragma once

#include "web/WebTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class TIniMemo;
class TVeskFileTrace;
class TWebUserContexts;

inline constexpr const char* NoContext = "999999999";
inline constexpr const char* WebExtensionVersion = "1.0.1.0";
// Name of the extension's settings file, in the extension's folder.
inline constexpr const char* WebIniName = "Kestroweb.ini";
inline constexpr const char* TraceFileName_ = "trace.txt";

struct TWebGlobals {
  std::unique_ptr<std::shared_mutex> StartupLock;   // exclusive while starting
  std::unique_ptr<std::mutex> RequestLock;          // OneStream
  TWKIReturn StartupResult;
  std::atomic<bool> Started{false};
  std::string LibraryFolder;   // with a trailing "/"
  std::string LibraryFile;
  std::string ModuleName = "KestroWeb.Dll";
  std::string ServerFolder;   // with a trailing "/"
  std::string ConfiguredServerFolder;
  std::string TemplateFolder;   // ServerFolder + "Template/Print/"
  std::string DatabasePath;
  std::string NetFileDir;
  bool UseSQL = false;
  bool UseSampleDB = false;
  std::atomic<bool> OneStream{false};
  std::string NetworkUserName;
  std::unique_ptr<TIniMemo> WebIni;   // the store on Kestroweb.ini
  std::atomic<long> RequestCount{0};
  TWebUserContexts* UserContexts = nullptr;   // owned by start-up
};
extern TWebGlobals Web;

// The one trace of the process (null before start-up made it).
TVeskFileTrace* WebTrace();
// Makes the one trace of the process on the file (start-up), and frees it.
void CreateWebTrace(const std::string& fileName);
void FreeWebTrace();
// Writes a line to the trace at a level (nothing without a trace).
void Trace(const std::string& text, int level);
// A context id as the trace shows it: its first characters only.
std::string TraceId(const std::string& contextId);
// A user id as typed, without control characters and cut after 64
// characters, for the trace.
std::string TraceUser(const std::string& userId);

// The secret that keys request numbers in links and the form tokens:
// random, kept in the server folder's "KestroWeb.key" (owner-only), the same
// for every process on one server folder.
const std::string& WebSecret();
void SetWebSecret(const std::string& secret);
// Reads the secret file of the folder, making it when missing.
std::string LoadWebSecret(const std::string& serverFolder);

// HMAC-SHA256 of purpose and text under the web secret (raw bytes).
std::string KeyedDigest(const std::string& purpose, const std::string& text);
// The token a form of a context must carry (field "FTK") for a change.
std::string FormToken(const std::string& contextId);
bool CheckFormToken(const std::string& contextId, const std::string& token);
// Who a form of the context was made for: a token over the context id and
// the login id, so a form kept past its session's end is given back only to
// its own user.
std::string FormUserToken(const std::string& contextId, const std::string& loginId);
bool CheckFormUserToken(const std::string& contextId, const std::string& loginId, const std::string& token);
