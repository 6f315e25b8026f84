// The extension's web module: picks the action of a request by its path,
// reads the request's fields, calls the web-interface layer and answers with
// a page made from one of its templates, whose "<#TAG>" tags the module
// replaces (a tag it does not know becomes empty text).
#pragma once

#include "web/WebHttp.h"
#include "web/WebTypes.h"

#include <string>

// Answers one request (the state of the request is the module's own, made
// afresh for each call; safe to call from many threads at once).
void DispatchWebRequest(const TWebRequest& request, TWebResponse& response);
