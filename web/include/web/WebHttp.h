// One HTTP request as the web module sees it (its fields read from the
// query string and from a posted form), and the answer it builds.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Largest request body the extension reads; a larger one is refused.
inline constexpr size_t MaxWebRequestBody = 1024 * 1024;

struct TWebRequest {
  std::string Method = "GET";
  std::string Path = "/";            // below the mount path
  std::string Query;                 // raw, without "?"
  std::string ContentType;
  std::string Body;
  std::string MountPath;             // "/kestro/bin": links of the pages are relative to it
  std::string RemoteAddress;         // the client's address as the host saw it
  std::map<std::string, std::string> Headers;   // names in lower case

  // Fields of the query string, then of a posted form
  // (application/x-www-form-urlencoded); the first of a name wins within each.
  std::vector<std::pair<std::string, std::string>> QueryFields;
  std::vector<std::pair<std::string, std::string>> ContentFields;

  bool IsPost() const { return Method == "POST"; }
  // The field from the query string, else from the form; "" when absent.
  std::string Field(const std::string& name) const;
  bool HasField(const std::string& name) const;
  // Fills QueryFields and ContentFields from Query and Body.
  void ParseFields();
  std::string Header(const std::string& name) const;
};

// Splits "a=1&b=2" into decoded pairs.
std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(const std::string& text);

struct TWebResponse {
  int Status = 200;
  std::string ContentType = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Content;
  bool Sent = false;   // a handler wrote the answer

  void AddHeader(const std::string& name, const std::string& value) { Headers.emplace_back(name, value); }
};
