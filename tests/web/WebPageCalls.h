// The web module called as the host would call it, for the page tests: one
// request dispatched in the test's own process, its answer returned.
#pragma once

#include "WebFixture.h"
#include "web/WebContext.h"
#include "web/WebGlobals.h"
#include "web/WebHttp.h"
#include "web/WebModule.h"
#include "web/WebUtils.h"
#include "web/webkestrointerface.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>

// A header of an answer by its name (empty when it has none).
inline std::string HeaderValue(const TWebResponse& response, const std::string& name) {
  for (const auto& [headerName, value] : response.Headers)
    if (headerName == name) return value;
  return {};
}

// A request below the mount "/kestro/bin"; a POST's body is a posted form.
inline TWebResponse Send(const std::string& method, const std::string& path, const std::string& query,
                         const std::string& body = {}) {
  TWebRequest request;
  request.Method = method;
  request.Path = path;
  request.Query = query;
  request.Body = body;
  if (method == "POST") request.ContentType = "application/x-www-form-urlencoded";
  request.MountPath = "/kestro/bin";
  request.ParseFields();
  TWebResponse response;
  DispatchWebRequest(request, response);
  return response;
}

inline TWebResponse Get(const std::string& path, const std::string& query = {}) { return Send("GET", path, query); }
inline TWebResponse Post(const std::string& path, const std::string& body, const std::string& query = {}) {
  return Send("POST", path, query, body);
}

// The page a browser comes to after the answer: a redirect (303 See Other,
// the answer of a change that succeeded) followed by a GET of its address
// below the mount; any other answer as it is.
inline TWebResponse Followed(const TWebResponse& response) {
  if (response.Status != 303) return response;
  for (const auto& [name, value] : response.Headers)
    if (name == "Location") {
      const size_t query = value.find('?');
      return Get("/" + value.substr(0, query), query == std::string::npos ? std::string() : value.substr(query + 1));
    }
  return response;
}

// Runs the operation on the locked context; the call must succeed.
inline void WithContext(const std::string& id, const std::function<void(TWebUserContext&)>& operation) {
  TWKIReturn result;
  RunContextCall(id, result, "test: ", operation);
  ASSERT_EQ(result.rcMajor, 0) << result.rcShortText << " " << result.rcLongText;
}

// The context's form token, encoded for a posted form or a query.
inline std::string Token(const std::string& id) { return UrlEncode(FormToken(id)); }
