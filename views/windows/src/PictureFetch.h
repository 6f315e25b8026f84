// Pictures of HTML documents fetched over HTTP for the Detail view. The
// transfer library stays inside this unit.
#pragma once

#include <QByteArray>

#include <atomic>

#include <string>

// The largest picture taken (bytes); a larger one counts as failed.
inline constexpr long long MaxPictureBytes = 16LL * 1024 * 1024;

// Fetches an http or https address ("www." sources get "http://" in front);
// only those two protocols, also across redirects (at most 5). Empty on any
// failure: a refused protocol, a server error, the time-out (seconds, for the
// connection and a stalled transfer) or a picture above MaxPictureBytes.
// A cancel switch, when given and turned on from any thread, ends the fetch
// within about a second (empty result).
QByteArray FetchPicture(const std::string& source, int timeoutSeconds, const std::atomic<bool>* cancel = nullptr);
