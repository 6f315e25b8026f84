/*
 * Turns the raw query and body of a request into name and value pairs and looks them up without
 * regard to case. ParseFields must run once the method, content type, query and body are set;
 * until then the field lookups find nothing of them.
 */
#include "web/WebHttp.h"

#include "web/WebUtils.h"

#include <strings.h>

namespace {

// The null pointer tells a missing field from an empty one, which HasField relies on. Of repeated
// names the first wins.
const std::string* FindField(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
  for (const auto& field : fields)
    if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return &field.second;
  return nullptr;
}

// "application/x-www-form-urlencoded", whatever its parameters and case.
bool IsFormContent(const std::string& contentType) {
  static const std::string form = "application/x-www-form-urlencoded";
  if (contentType.size() < form.size() || strncasecmp(contentType.c_str(), form.c_str(), form.size()) != 0)
    return false;
  // The next character is tested so that a longer type name with the same beginning is not
  // accepted.
  return contentType.size() == form.size() || contentType[form.size()] == ';' || contentType[form.size()] == ' ';
}

}   // namespace

std::string TWebRequest::Field(const std::string& name) const {
  // A name in both places gives the query's value.
  if (const std::string* value = FindField(QueryFields, name)) return *value;
  if (const std::string* value = FindField(ContentFields, name)) return *value;
  return {};
}

bool TWebRequest::HasField(const std::string& name) const {
  return FindField(QueryFields, name) || FindField(ContentFields, name);
}

void TWebRequest::ParseFields() {
  QueryFields = ParseUrlEncoded(Query);
  ContentFields.clear();
  // A body of another type leaves the posted fields empty.
  if (IsPost() && IsFormContent(ContentType)) ContentFields = ParseUrlEncoded(Body);
}

std::string TWebRequest::Header(const std::string& name) const {
  // Only the name asked for is lowered, so the keys in Headers must already be lower case.
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const auto found = Headers.find(key);
  return found == Headers.end() ? std::string() : found->second;
}

// Pieces are split before decoding, so an encoded "&" or "=" stays inside its value.
// "a=1&&b&c=x=y" gives a with "1", b with empty text and c with "x=y".
std::vector<std::pair<std::string, std::string>> ParseUrlEncoded(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const size_t equals = piece.find('=');
      if (equals == std::string::npos)
        fields.emplace_back(UrlDecode(piece), std::string());
      else
        fields.emplace_back(UrlDecode(piece.substr(0, equals)), UrlDecode(piece.substr(equals + 1)));
    }
    start = end + 1;
  }
  return fields;
}
