// The connections of the web host, between the accept loop and the workers
// that answer requests.
//
// A connection is read by one thread of its own (the front, over epoll)
// until it holds the whole head of a request (its line and headers); only
// then does it go to a worker, which reads its body, answers it, and gives
// the connection back to the front to wait for its next request. So a client
// that sends its request slowly, or keeps its connection open while its user
// reads, holds no worker: a few slow clients never stop the host for
// everyone.
//
// The bounds, each answered at once without reading further:
// - the head of a request must be whole within HeadSeconds of its first byte
//   (of the connection's start for a new one), however it trickles in, and
//   at most MostHeadBytes long: "Request Timeout" (408) or "Request Too
//   Large" (431), and the connection closes;
// - a connection waits at most KeepAliveSeconds for its next request;
// - one client address holds at most MostPerAddress connections (one of its
//   own kept alive after an answer makes room for a new one), and the host
//   at most
//   MostConnections: beyond, "Busy" (503);
// - at most MostWaiting requests wait for a worker: beyond, "Busy" (503).
//   Waiting requests are taken in turn by address, so one address's many
//   requests never keep another's out;
// - a worker reads a body for at most BodySeconds in all, and each read and
//   write waits at most IoSeconds.
// A connection told "Busy" or timed out is answered without reading its
// request, then shut down and drained for a moment before it is closed (so
// the answer is not lost to a reset); that drain is bounded too.
//
// Workers: ReadyWorkers always ready, more while requests wait (up to
// MostWorkers; those beyond the ready ones end after a minute without work).
#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct THostLimits {
  size_t ReadyWorkers = 64;
  size_t MostWorkers = 1024;
  size_t MostWaiting = 1024;
  size_t MostPerAddress = 256;
  size_t MostConnections = 10000;
  double HeadSeconds = 10;
  double KeepAliveSeconds = 5;
  double BodySeconds = 60;
  double IoSeconds = 10;
  size_t MostHeadBytes = 64 * 1024;
  size_t KeepAliveRequests = 100;
};

// The page of a connection the host has no room for: busy, try again.
std::string BusyPage();

class THostConnections {
 public:
  // Answers one request read from the stream (its head is there whole);
  // lastRequest: the answer must close the connection. Returns whether the
  // connection may carry another request.
  using TServe = std::function<bool(httplib::Stream& stream, bool lastRequest)>;

  THostConnections(const THostLimits& limits, TServe serve);
  ~THostConnections();
  THostConnections(const THostConnections&) = delete;
  THostConnections& operator=(const THostConnections&) = delete;

  // A connection just accepted (from the accept loop); the host owns it from
  // here and closes it.
  void Adopt(int socket);
  // Closes the connections that wait, lets the requests under way be
  // answered (their connections close after them), and ends the threads.
  void Stop();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};
