// A page's form read and posted back as a browser sends it: its hidden
// values, its note areas and its inputs, and the edit form's post with the
// fields a test changes.
#pragma once

#include "web/WebUtils.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

inline std::string UnescapedHtml(std::string text) {
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size()))
      text.replace(at, entity.size(), c);
  return text;
}

// The value of the hidden input of that name in a page ("" when absent).
inline std::string HiddenValue(const std::string& page, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  return UnescapedHtml(page.substr(start, page.find('"', start) - start));
}

// The text areas of a page's notes: field name, text as the browser holds it.
inline std::map<std::string, std::string> NoteAreas(const std::string& page) {
  std::map<std::string, std::string> areas;
  const std::string marker = "<textarea name=\"_COMMENTS";
  for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const size_t nameStart = at + std::string("<textarea name=\"").size();
    const std::string name = page.substr(nameStart, page.find('"', nameStart) - nameStart);
    const size_t start = page.find('>', at) + 1;
    areas[name] = UnescapedHtml(page.substr(start, page.find("</textarea>", start) - start));
  }
  return areas;
}

// A browser posts a text area's lines with CR LF.
inline std::string PostedText(const std::string& text) {
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// The body of the edit form's Save as a browser posts it: every input,
// checked box and note as the page holds it unless given in fields, then
// the fields given. wrq is the form's request number as its links carry it.
inline std::string EditFormBody(const std::string& ctx, const std::string& wrq, const std::string& page,
                                const std::map<std::string, std::string>& fields, const std::string& noteType = "") {
  std::string body = "CTX=" + UrlEncode(ctx) + "&WRQ=" + UrlEncode(wrq) +
                     "&FTK=" + UrlEncode(HiddenValue(page, "FTK")) +
                     "&EDITID=" + UrlEncode(HiddenValue(page, "EDITID")) +
                     "&POSTREASON=SAVE&FROM=EDIT&NOTETYPE=" + UrlEncode(noteType) + "&NEWWRQ=";
  const std::string input = "<input type=text name=\"";
  for (size_t at = page.find(input); at != std::string::npos; at = page.find(input, at + 1)) {
    const size_t start = at + input.size();
    const std::string name = page.substr(start, page.find('"', start) - start);
    const size_t value = page.find("value=\"", start);
    if (fields.count(name) || value == std::string::npos || value > page.find('>', start)) continue;
    body += "&" + name + "=" + UrlEncode(UnescapedHtml(page.substr(value + 7, page.find('"', value + 7) - value - 7)));
  }
  const std::string box = "<input type=checkbox name=\"";
  for (size_t at = page.find(box); at != std::string::npos; at = page.find(box, at + 1)) {
    const size_t start = at + box.size();
    const std::string name = page.substr(start, page.find('"', start) - start);
    const std::string tag = page.substr(at, page.find('>', at) - at);
    if (!fields.count(name) && tag.find(" checked") != std::string::npos) body += "&" + name + "=1";
  }
  for (const auto& [name, text] : NoteAreas(page)) {
    body += "&" + name + "DP_=" + UrlEncode(HiddenValue(page, name + "DP_"));
    body += "&" + name + "T_=" + UrlEncode(HiddenValue(page, name + "T_"));
    if (!fields.count(name)) body += "&" + name + "=" + UrlEncode(PostedText(text));
  }
  for (const auto& [name, value] : fields) body += "&" + name + "=" + UrlEncode(PostedText(value));
  return body;
}
