// Two small maps under one lock: when each user was last seen, and his
// words not yet shown. Both are bounded: a user not seen for a day is
// forgotten, and a user keeps his newest words only.
#include "web/WebMailNews.h"

#include "data/StringList.h"
#include "web/WebUtils.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto HereFor = std::chrono::minutes(30);
constexpr auto ForgottenAfter = std::chrono::hours(24);
constexpr size_t NewsPerUser = 8;

constexpr size_t ToldPerUser = 64;

struct TUserNews {
  TClock::time_point Seen{};
  std::vector<std::pair<std::string, std::string>> Words;   // key, text
  std::vector<std::pair<std::string, std::string>> Told;    // key, the gist last told
};

// What a word says without when the mail is tried next.
std::string Gist(const std::string& text) {
  std::string gist = text.substr(0, text.find(" (next try at "));
  if (!gist.empty() && gist.back() == '.') gist.pop_back();
  return gist;
}

std::mutex Lock;
std::map<std::string, TUserNews> Users;   // by the login id in capitals

std::string Key(const std::string& loginId) { return UpperCase(loginId); }

void ForgetOld(TClock::time_point now) {
  for (auto it = Users.begin(); it != Users.end();)
    it = now - it->second.Seen > ForgottenAfter && it->second.Words.empty() ? Users.erase(it) : std::next(it);
}

}   // namespace

void NoteWebUserSeen(const std::string& loginId) {
  if (loginId.empty()) return;
  const TClock::time_point now = TClock::now();
  std::lock_guard guard(Lock);
  Users[Key(loginId)].Seen = now;
  if (Users.size() > 4096) ForgetOld(now);
}

bool WebUserHere(const std::string& loginId) {
  std::lock_guard guard(Lock);
  const auto found = Users.find(Key(loginId));
  return found != Users.end() && found->second.Seen != TClock::time_point{} &&
         TClock::now() - found->second.Seen <= HereFor;
}

void AddMailNews(const std::string& loginId, const std::string& key, const std::string& text) {
  if (loginId.empty()) return;
  std::lock_guard guard(Lock);
  TUserNews& user = Users[Key(loginId)];
  auto told = std::find_if(user.Told.begin(), user.Told.end(), [&](const auto& item) { return item.first == key; });
  if (told != user.Told.end() && told->second == Gist(text)) return;
  if (told != user.Told.end()) user.Told.erase(told);
  user.Told.emplace_back(key, Gist(text));
  if (user.Told.size() > ToldPerUser) user.Told.erase(user.Told.begin());
  auto& words = user.Words;
  const auto same = std::find_if(words.begin(), words.end(), [&](const auto& word) { return word.first == key; });
  if (same != words.end()) words.erase(same);
  words.emplace_back(key, text);
  if (words.size() > NewsPerUser) words.erase(words.begin());
}

std::vector<std::string> TakeMailNews(const std::string& loginId) {
  std::vector<std::string> news;
  std::lock_guard guard(Lock);
  const auto found = Users.find(Key(loginId));
  if (found == Users.end()) return news;
  for (auto& [key, text] : found->second.Words) news.push_back(std::move(text));
  found->second.Words.clear();
  return news;
}

std::string MailNewsHtml(const std::vector<std::string>& news) {
  if (news.empty()) return {};
  std::string html = "<div id=\"mailnote\" class=\"mailnote\" role=\"status\">";
  for (const std::string& text : news) html += "<p>" + HtmlEscape(text) + "</p>";
  return html + "</div>\n";
}
