// The front reads heads on one thread over epoll (every socket non-blocking);
// a connection whose head is whole leaves the epoll set and joins its
// address's line; workers take the lines in turn by address, answer one
// request each, and give the connection back to the front. Each connection
// lives in exactly one place at a time: the front's table, a line, a worker,
// or the drain of those being closed.
#include "HostConnections.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

TClock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

constexpr size_t ReadChunk = 16 * 1024;
constexpr size_t MostClosing = 4096;        // connections drained before their close, at most
constexpr double DrainSeconds = 2;          // how long one is drained
constexpr int IdleWorkerSeconds = 60;

struct TConnection {
  int Socket = -1;
  std::string Address;
  int Port = 0;
  std::string Buffer;   // read and not yet taken from Offset on
  size_t Offset = 0;
  size_t Scanned = 0;   // of the unread bytes, those looked at for the head's end
  TClock::time_point Deadline{};
  bool Idle = true;     // no byte of its next request yet
  size_t Served = 0;
};
using TConnectionPtr = std::unique_ptr<TConnection>;

// A socket's own or its peer's address as text, with its port.
std::string SocketAddress(int socket, bool peer, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  port = 0;
  auto* named = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, named, &length) : ::getsockname(socket, named, &length)) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return text;
}

std::string PeerAddress(int socket, int& port) {
  const std::string text = SocketAddress(socket, true, port);
  // An IPv4 client of an IPv6 socket is named as IPv4.
  if (text.rfind("::ffff:", 0) == 0 && text.find('.', 7) != std::string::npos) return text.substr(7);
  return text;
}

// A whole answer of the host's own, sent at once without waiting (a socket's
// buffer takes it); the connection closes after it.
std::string PlainAnswer(int status, const std::string& reason, const std::string& page, bool retry) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         (retry ? "\r\nRetry-After: 5" : "") +
         "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" + page;
}

std::string HostPage(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n</head>\n<body bgcolor=\"#FFFFFF\">\n<h2><font face=\"verdana,arial,helvetica\">" + title +
         "</font></h2>\n<p><font face=\"verdana,arial,helvetica\" size=\"2\">" + text +
         "</font></p>\n</body>\n</html>\n";
}

const std::string& BusyAnswer() {
  static const std::string answer = PlainAnswer(503, "Service Unavailable", BusyPage(), true);
  return answer;
}
const std::string& TimeoutAnswer() {
  static const std::string answer = PlainAnswer(
      408, "Request Timeout",
      HostPage("Request Timeout", "The request did not arrive in time, so nothing of it was done. Try it again."),
      false);
  return answer;
}
const std::string& TooLargeHeadAnswer() {
  static const std::string answer = PlainAnswer(
      431, "Request Header Fields Too Large",
      HostPage("Request Too Large", "The request's address and headers are longer than the host takes, so nothing "
                                    "of it was done."),
      false);
  return answer;
}

// The request stream of a connection a worker answers: the bytes the front
// read first, then the socket's, each read and write waiting at most
// ioSeconds and the reads ending at the body's deadline.
class TConnectionStream final : public httplib::Stream {
 public:
  TConnectionStream(TConnection& connection, TClock::time_point readDeadline, double ioSeconds)
      : FConnection(connection), FReadDeadline(readDeadline), FIo(Seconds(ioSeconds)) {}

  bool Broken() const { return FBroken; }

  bool is_readable() const override {
    return FConnection.Offset < FConnection.Buffer.size() || Wait(POLLIN, std::min(FReadDeadline, TClock::now() + FIo));
  }
  bool is_writable() const override { return Wait(POLLOUT, TClock::now() + FIo); }

  ssize_t read(char* data, size_t size) override {
    std::string& buffer = FConnection.Buffer;
    if (FConnection.Offset >= buffer.size()) {
      buffer.clear();
      FConnection.Offset = FConnection.Scanned = 0;
      for (;;) {
        if (!Wait(POLLIN, std::min(FReadDeadline, TClock::now() + FIo))) {
          FBroken = true;
          return -1;
        }
        buffer.resize(ReadChunk);
        const ssize_t got = ::recv(FConnection.Socket, buffer.data(), ReadChunk, 0);
        if (got > 0) {
          buffer.resize(size_t(got));
          break;
        }
        buffer.clear();
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        FBroken = true;
        return got == 0 ? 0 : -1;
      }
    }
    const size_t taken = std::min(size, buffer.size() - FConnection.Offset);
    std::memcpy(data, buffer.data() + FConnection.Offset, taken);
    FConnection.Offset += taken;
    return ssize_t(taken);
  }

  ssize_t write(const char* data, size_t size) override {
    for (;;) {
      const ssize_t sent = ::send(FConnection.Socket, data, size, MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, TClock::now() + FIo)) continue;
      FBroken = true;
      return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = FConnection.Address;
    port = FConnection.Port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = SocketAddress(FConnection.Socket, false, port);
  }
  socket_t socket() const override { return FConnection.Socket; }

 private:
  bool Wait(short events, TClock::time_point until) const {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
      if (left <= 0) return false;
      pollfd one{FConnection.Socket, events, 0};
      const int ready = ::poll(&one, 1, int(std::min<int64_t>(left, 60000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  TConnection& FConnection;
  const TClock::time_point FReadDeadline;
  const TClock::duration FIo;
  bool FBroken = false;
};

// Where the unread bytes hold a whole head: true, with the leading empty
// lines (which some clients send after a body) dropped.
bool HeadWhole(TConnection& connection) {
  std::string& buffer = connection.Buffer;
  if (connection.Scanned == 0)
    while (connection.Offset < buffer.size() &&
           (buffer[connection.Offset] == '\r' || buffer[connection.Offset] == '\n'))
      ++connection.Offset;
  const size_t from = connection.Offset + (connection.Scanned > 3 ? connection.Scanned - 3 : 0);
  const bool whole = buffer.find("\r\n\r\n", from) != std::string::npos;
  connection.Scanned = buffer.size() - connection.Offset;
  return whole;
}

size_t Unread(const TConnection& connection) { return connection.Buffer.size() - connection.Offset; }

}   // namespace

std::string BusyPage() {
  return HostPage("Kestro-Web Busy",
                  "The server is serving as many users as it can take at once, so this page was not made and nothing "
                  "was saved. Try again in a moment (Reload, or Back and send it again).");
}

struct THostConnections::TState {
  TState(const THostLimits& limits, TServe serve) : Limits(limits), Serve(std::move(serve)) {}

  const THostLimits Limits;
  const TServe Serve;
  int Epoll = -1;
  std::thread Front;
  std::atomic<bool> Stopping{false};

  // ---- the front's (under FrontLock) ----
  std::mutex FrontLock;
  std::unordered_map<int, TConnectionPtr> Waiting;              // for their head, in the epoll set
  std::set<std::pair<TClock::time_point, int>> Deadlines;       // of those
  std::unordered_map<int, TClock::time_point> Closing;          // drained before their close
  std::unordered_map<std::string, size_t> OpenByAddress;        // every connection the host holds
  size_t Open = 0;

  // ---- the workers' (under PoolLock) ----
  // A worker that has nothing to do waits for a wake-up of its own, on the
  // idle list (the latest idle first: its caches are warm); a connection
  // whose head is whole goes straight to it, so handing one over wakes one
  // thread and makes nobody wait for a shared lock. (Not the standard
  // semaphore: it spins and yields before it sleeps, so idle workers would
  // take the processor from busy ones on a loaded machine.)
  class TWake {
   public:
    void Give() {
      {
        std::lock_guard<std::mutex> guard(FLock);
        FGiven = true;
      }
      FSignal.notify_one();
    }
    void Take() {
      std::unique_lock<std::mutex> guard(FLock);
      FSignal.wait(guard, [this] { return FGiven; });
      FGiven = false;
    }
    bool TakeWithin(std::chrono::seconds wait) {
      std::unique_lock<std::mutex> guard(FLock);
      if (!FSignal.wait_for(guard, wait, [this] { return FGiven; })) return false;
      FGiven = false;
      return true;
    }

   private:
    std::mutex FLock;
    std::condition_variable FSignal;
    bool FGiven = false;
  };
  struct TWorker {
    std::thread Thread;
    TWake Wake;
    TConnectionPtr Job;   // given with Wake; none: look at the lines (or stop)
  };
  std::mutex PoolLock;
  std::unordered_map<std::string, std::deque<TConnectionPtr>> Lines;   // heads whole, by address
  std::deque<std::string> Turns;                                       // the addresses with a line, in turn
  size_t Queued = 0;
  using TWorkers = std::list<TWorker>;
  TWorkers Workers;
  std::vector<TWorker*> Idle;
  std::vector<TWorkers::iterator> Ended;

  // ------------------------------------------------------------ the front

  void Watch(TConnection& connection, TClock::time_point deadline) {
    connection.Deadline = deadline;
    Deadlines.emplace(deadline, connection.Socket);
  }
  void Unwatch(const TConnection& connection) { Deadlines.erase({connection.Deadline, connection.Socket}); }

  // Forgets a connection the host held (caller holds FrontLock).
  void Release(const std::string& address) {
    --Open;
    const auto found = OpenByAddress.find(address);
    if (found != OpenByAddress.end() && --found->second == 0) OpenByAddress.erase(found);
  }

  // Closes a socket at once.
  static void CloseNow(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
  }

  // Ends the sending side (after the answer) and drains the socket for a
  // moment, so the answer reaches the client before the close (caller holds
  // FrontLock). A full drain closes at once.
  void CloseSoftly(int socket) {
    ::shutdown(socket, SHUT_WR);
    if (Stopping || Closing.size() >= MostClosing) {
      ::close(socket);
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = socket;
    if (::epoll_ctl(Epoll, EPOLL_CTL_ADD, socket, &event) != 0) {
      ::close(socket);
      return;
    }
    Closing[socket] = TClock::now() + Seconds(DrainSeconds);
  }

  // An answer of the host's own, without reading the request (caller holds
  // FrontLock).
  void Answer(int socket, const std::string& answer) {
    (void)::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    CloseSoftly(socket);
  }

  // A connection leaves the front's table (and the epoll set).
  TConnectionPtr TakeWaiting(int socket) {
    const auto found = Waiting.find(socket);
    if (found == Waiting.end()) return nullptr;
    TConnectionPtr connection = std::move(found->second);
    Waiting.erase(found);
    Unwatch(*connection);
    ::epoll_ctl(Epoll, EPOLL_CTL_DEL, socket, nullptr);
    return connection;
  }

  void Adopt(int socket) {
    int port = 0;
    std::string address = PeerAddress(socket, port);
    const int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard<std::mutex> guard(FrontLock);
    if (Stopping) {
      CloseNow(socket);
      return;
    }
    // One address at its bound: a connection of its own that only waits
    // for its next request makes room; else the new one is turned away.
    if (OpenByAddress[address] >= Limits.MostPerAddress && !DropIdle(&address)) {
      Answer(socket, BusyAnswer());
      if (OpenByAddress[address] == 0) OpenByAddress.erase(address);
      return;
    }
    if (Open >= Limits.MostConnections && !DropIdle(nullptr)) {
      Answer(socket, BusyAnswer());
      if (OpenByAddress[address] == 0) OpenByAddress.erase(address);
      return;
    }
    auto connection = std::make_unique<TConnection>();
    connection->Socket = socket;
    connection->Address = std::move(address);
    connection->Port = port;
    ++Open;
    ++OpenByAddress[connection->Address];
    // A new connection's first request is whole within the head's time of
    // its start.
    connection->Idle = true;
    Watch(*connection, TClock::now() + Seconds(Limits.HeadSeconds));
    AddToFront(std::move(connection));
  }

  // Closes one connection kept alive after an answer that waits for its
  // next request without a byte of it (of the address, or any); false when
  // there is none.
  bool DropIdle(const std::string* address) {
    for (auto& [socket, connection] : Waiting)
      if (connection->Served > 0 && connection->Idle && Unread(*connection) == 0 &&
          (!address || connection->Address == *address)) {
        TConnectionPtr dropped = TakeWaiting(socket);
        Release(dropped->Address);
        CloseNow(dropped->Socket);
        return true;
      }
    return false;
  }

  // Caller holds FrontLock; the deadline is set.
  void AddToFront(TConnectionPtr connection) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->Socket;
    const int socket = connection->Socket;
    if (::epoll_ctl(Epoll, EPOLL_CTL_ADD, socket, &event) != 0) {
      Unwatch(*connection);
      Release(connection->Address);
      CloseNow(socket);
      return;
    }
    Waiting[socket] = std::move(connection);
  }

  // A worker is done with a connection that may carry another request.
  void GiveBack(TConnectionPtr connection) {
    std::lock_guard<std::mutex> guard(FrontLock);
    if (Stopping) {
      Release(connection->Address);
      CloseSoftly(connection->Socket);
      return;
    }
    if (Unread(*connection) > 0 && HeadWhole(*connection)) {   // the next request came with the last
      ToLine(std::move(connection));
      return;
    }
    connection->Idle = Unread(*connection) == 0;
    Watch(*connection,
          TClock::now() + Seconds(connection->Idle ? Limits.KeepAliveSeconds : Limits.HeadSeconds));
    AddToFront(std::move(connection));
  }

  // A connection the host ends after its answer (any thread).
  void Finish(TConnectionPtr connection) {
    std::lock_guard<std::mutex> guard(FrontLock);
    Release(connection->Address);
    CloseSoftly(connection->Socket);
  }

  // Reads what the socket holds (caller holds FrontLock).
  void ReadFrom(int socket) {
    const auto found = Waiting.find(socket);
    if (found == Waiting.end()) return;
    TConnection& connection = *found->second;
    bool ended = false;
    for (;;) {
      std::string& buffer = connection.Buffer;
      if (connection.Offset > 0 && connection.Offset == buffer.size()) {
        buffer.clear();
        connection.Offset = connection.Scanned = 0;
      }
      const size_t before = buffer.size();
      buffer.resize(before + ReadChunk);
      const ssize_t got = ::recv(socket, buffer.data() + before, ReadChunk, 0);
      buffer.resize(before + size_t(std::max<ssize_t>(got, 0)));
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended = true;
        break;
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        break;   // all read for now
      }
      if (connection.Idle) {
        // The request has begun: its head is whole within the head's time.
        connection.Idle = false;
        Unwatch(connection);
        Watch(connection, TClock::now() + Seconds(Limits.HeadSeconds));
      }
      if (HeadWhole(connection)) {
        ToLine(TakeWaiting(socket));
        return;
      }
      if (Unread(connection) > Limits.MostHeadBytes) {
        TConnectionPtr taken = TakeWaiting(socket);
        Release(taken->Address);
        Answer(taken->Socket, TooLargeHeadAnswer());
        return;
      }
    }
    if (ended) {
      TConnectionPtr taken = TakeWaiting(socket);
      Release(taken->Address);
      CloseNow(taken->Socket);
    }
  }

  void Drain(int socket) {
    char scratch[4096];
    for (;;) {
      const ssize_t got = ::recv(socket, scratch, sizeof scratch, 0);
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;   // the client closed: done
    }
    Closing.erase(socket);
    ::close(socket);   // leaves the epoll set with it
  }

  void Expire(TClock::time_point now) {
    while (!Deadlines.empty() && Deadlines.begin()->first <= now) {
      const int socket = Deadlines.begin()->second;
      TConnectionPtr connection = TakeWaiting(socket);
      if (!connection) {
        Deadlines.erase(Deadlines.begin());
        continue;
      }
      Release(connection->Address);
      if (connection->Idle && Unread(*connection) == 0)
        CloseNow(socket);   // a kept-alive connection nobody used
      else
        Answer(socket, TimeoutAnswer());   // a request that did not come whole in time
    }
    for (auto it = Closing.begin(); it != Closing.end();) {
      if (it->second <= now) {
        ::close(it->first);
        it = Closing.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The lock is taken for each connection read, not for a whole batch: a
  // worker giving a connection back never waits for many reads.
  void RunFront() {
    std::vector<epoll_event> events(256);
    TClock::time_point looked{};
    while (!Stopping) {
      const int ready = ::epoll_wait(Epoll, events.data(), int(events.size()), 100);
      for (int i = 0; i < ready; ++i) {
        const int socket = events[size_t(i)].data.fd;
        std::lock_guard<std::mutex> guard(FrontLock);
        if (Waiting.count(socket))
          ReadFrom(socket);
        else if (Closing.count(socket))
          Drain(socket);
      }
      // The deadlines are looked at ten times a second.
      const TClock::time_point now = TClock::now();
      if (now - looked < std::chrono::milliseconds(100)) continue;
      looked = now;
      std::lock_guard<std::mutex> guard(FrontLock);
      Expire(now);
    }
  }

  // ------------------------------------------------------------ the workers

  // A connection with a whole head goes to an idle worker, else to its
  // address's line; a full line of the host is answered "Busy" (caller
  // holds FrontLock).
  void ToLine(TConnectionPtr connection) {
    TWorker* worker = nullptr;
    {
      std::lock_guard<std::mutex> guard(PoolLock);
      JoinEnded();
      if (Queued == 0 && !Idle.empty()) {
        worker = Idle.back();
        Idle.pop_back();
        worker->Job = std::move(connection);
      } else if (Queued < Limits.MostWaiting) {
        auto& line = Lines[connection->Address];
        if (line.empty()) Turns.push_back(connection->Address);
        line.push_back(std::move(connection));
        ++Queued;
        if (Workers.size() - Ended.size() < Limits.MostWorkers) AddWorker();
        return;
      }
    }
    if (worker) {
      worker->Wake.Give();
      return;
    }
    Release(connection->Address);
    Answer(connection->Socket, BusyAnswer());
  }

  // Caller holds PoolLock; the worker looks at the lines first.
  void AddWorker() {
    Workers.emplace_back();
    const TWorkers::iterator self = std::prev(Workers.end());
    self->Thread = std::thread([this, self] { RunWorker(self); });
  }
  // The workers that ended by themselves, joined (caller holds PoolLock; they
  // no longer need it).
  void JoinEnded() {
    for (const TWorkers::iterator worker : Ended) {
      if (worker->Thread.joinable()) worker->Thread.join();
      Workers.erase(worker);
    }
    Ended.clear();
  }

  // The next connection in turn: the first address's, which then goes to
  // the end of the turns (caller holds PoolLock; Queued > 0).
  TConnectionPtr NextInTurn() {
    const std::string address = std::move(Turns.front());
    Turns.pop_front();
    auto line = Lines.find(address);
    TConnectionPtr connection = std::move(line->second.front());
    line->second.pop_front();
    if (line->second.empty())
      Lines.erase(line);
    else
      Turns.push_back(address);
    --Queued;
    return connection;
  }

  // The next connection for the worker: from the lines, else handed over
  // while it waits idle; none when it is to end (the host stops, or an
  // extra worker had nothing to do for a minute).
  TConnectionPtr NextJob(TWorkers::iterator self) {
    TWorker& worker = *self;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(PoolLock);
        if (Queued > 0) return NextInTurn();
        if (Stopping) return nullptr;
        Idle.push_back(&worker);
      }
      if (!worker.Wake.TakeWithin(std::chrono::seconds(IdleWorkerSeconds))) {
        std::lock_guard<std::mutex> guard(PoolLock);
        const auto mine = std::find(Idle.begin(), Idle.end(), &worker);
        if (mine != Idle.end()) {
          // Nobody handed it anything: an extra worker ends.
          Idle.erase(mine);
          if (Workers.size() - Ended.size() > Limits.ReadyWorkers) {
            Ended.push_back(self);   // joined by the next hand-off
            return nullptr;
          }
          continue;
        }
        // Taken off the list just now: its job is on the way.
      } else if (worker.Job) {
        return std::move(worker.Job);
      } else {
        continue;   // woken to look again (the host stops)
      }
      worker.Wake.Take();
      if (worker.Job) return std::move(worker.Job);
    }
  }

  void RunWorker(TWorkers::iterator self) {
    while (TConnectionPtr connection = NextJob(self)) Respond(std::move(connection));
  }

  // Answers the connection's request; it goes back to the front, or ends.
  void Respond(TConnectionPtr connection) {
    TConnectionStream stream(*connection, TClock::now() + Seconds(Limits.BodySeconds), Limits.IoSeconds);
    const bool last = connection->Served + 1 >= Limits.KeepAliveRequests || Stopping;
    bool more = false;
    try {
      more = Serve(stream, last);
    } catch (...) {
      more = false;
    }
    ++connection->Served;
    connection->Scanned = 0;   // what is left unread begins the next request
    if (more && !last && !stream.Broken())
      GiveBack(std::move(connection));
    else
      Finish(std::move(connection));
  }

  void Stop() {
    if (Stopping.exchange(true)) return;
    if (Front.joinable()) Front.join();
    // The idle workers are woken to end; the busy ones answer what waits in
    // the lines first.
    {
      std::lock_guard<std::mutex> guard(PoolLock);
      for (TWorker* worker : Idle) worker->Wake.Give();
      Idle.clear();
    }
    for (;;) {
      std::thread thread;
      {
        std::lock_guard<std::mutex> guard(PoolLock);
        Ended.clear();
        if (Workers.empty()) break;
        thread = std::move(Workers.front().Thread);
      }
      if (thread.joinable()) thread.join();
      std::lock_guard<std::mutex> guard(PoolLock);
      Workers.pop_front();
    }
    std::lock_guard<std::mutex> guard(FrontLock);
    for (auto& [socket, connection] : Waiting) CloseNow(socket);
    Waiting.clear();
    Deadlines.clear();
    for (const auto& [socket, until] : Closing) ::close(socket);
    Closing.clear();
    if (Epoll >= 0) ::close(Epoll);
    Epoll = -1;
  }
};

THostConnections::THostConnections(const THostLimits& limits, TServe serve)
    : FState(std::make_unique<TState>(limits, std::move(serve))) {
  FState->Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  {
    std::lock_guard<std::mutex> guard(FState->PoolLock);
    for (size_t i = 0; i < limits.ReadyWorkers; ++i) FState->AddWorker();
  }
  FState->Front = std::thread([state = FState.get()] { state->RunFront(); });
}

THostConnections::~THostConnections() { Stop(); }

void THostConnections::Adopt(int socket) { FState->Adopt(socket); }

void THostConnections::Stop() { FState->Stop(); }
