/*
 * Copies bytes between pairs of Unix sockets, one to a client and one to the real server, in a
 * poll loop on one thread. That thread alone touches the list of links until it is joined. Cut and
 * the destructor set a flag under the mutex and write to a pipe to wake the loop; Cut then waits
 * until the loop has sent the notice and closed the links.
 */
#include "ServerRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorin {

namespace {

sockaddr_un SocketAt(const std::string& Path) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  // The ending null needs room too: with Linux's 108 bytes, 107 characters is the longest path
  // accepted.
  if (Path.size() >= sizeof Address.sun_path) throw std::runtime_error("socket path too long: " + Path);
  std::strcpy(Address.sun_path, Path.c_str());
  return Address;
}

// Passes what From holds on to To; false once either side has ended.
bool Pass(int From, int To) {
  char Buffer[65536];
  const ssize_t Read = ::read(From, Buffer, sizeof Buffer);
  if (Read <= 0) return false;
  // write may take fewer bytes than offered, so the rest is offered again.
  for (ssize_t Sent = 0; Sent < Read;) {
    const ssize_t Wrote = ::write(To, Buffer + Sent, static_cast<size_t>(Read - Sent));
    if (Wrote <= 0) return false;
    Sent += Wrote;
  }
  return true;
}

// The NoticeResponse that a server process sends its client when the server goes through a
// crash and restart, before it ends the connection.
std::string CrashNotice() {
  std::string Fields;
  for (const auto& [Code, Text] : {std::pair{'S', "WARNING"},
                                   {'V', "WARNING"},
                                   {'C', "57P02"},
                                   {'M', "terminating connection because of crash of another server process"}})
    (Fields += Code).append(Text) += '\0';
  Fields += '\0';
  // The length counts its own 4 bytes but not the leading N: the fields take 93 bytes here, so it
  // is 97.
  const uint32_t Length = htonl(static_cast<uint32_t>(Fields.size() + 4));
  // Appended, not prepended: GCC 12 at -O3 takes a prepending + for an overlapping copy.
  std::string Notice = "N";
  Notice.append(reinterpret_cast<const char*>(&Length), 4);
  return Notice += Fields;
}

}  // namespace

ServerRelay::ServerRelay() {
  const char* Host = std::getenv("PGHOST");
  const char* Port = std::getenv("PGPORT");
  if (!Host || !Port) throw std::runtime_error("PGHOST and PGPORT must name the server's socket");
  FPort = Port;
  FTarget = std::string(Host) + "/.s.PGSQL." + FPort;
  char Directory[] = "/tmp/quorin-relay-XXXXXX";
  if (!::mkdtemp(Directory)) throw std::runtime_error("the relay has no directory");
  FDirectory = Directory;
  // libpq derives the socket's name from the port, so the relay's socket must follow the same
  // pattern to be found.
  const sockaddr_un Address = SocketAt(FDirectory + "/.s.PGSQL." + FPort);
  FListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 ||
      ::listen(FListener, 16) != 0 || ::pipe2(FWake, O_CLOEXEC) != 0)
    throw std::runtime_error("the relay cannot listen");
  // Started last, as Relay uses the listener, the pipe and FTarget at once.
  FThread = std::thread([this] { Relay(); });
}

ServerRelay::~ServerRelay() {
  {
    const std::lock_guard<std::mutex> Hold(FLock);
    FStop = true;
  }
  Wake();
  FThread.join();
  // After the join no other thread uses the links, so no lock is needed.
  for (const auto& [Client, Server] : FLinks) {
    ::close(Client);
    ::close(Server);
  }
  ::close(FListener);
  ::close(FWake[0]);
  ::close(FWake[1]);
  std::error_code Ignored;
  std::filesystem::remove_all(FDirectory, Ignored);
}

std::string ServerRelay::Connection() const { return "host=" + FDirectory + " port=" + FPort; }

void ServerRelay::Wake() const {
  const char Byte = 0;
  [[maybe_unused]] const ssize_t Wrote = ::write(FWake[1], &Byte, 1);
}

int ServerRelay::Cut() {
  std::unique_lock<std::mutex> Hold(FLock);
  FCutting = true;
  Wake();
  // Waiting gives up FLock, which Relay needs to carry out the cut.
  FDone.wait(Hold, [this] { return !FCutting; });
  return FCut;
}

void ServerRelay::Relay() {
  for (;;) {
    std::vector<pollfd> Polls{{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    for (const auto& [Client, Server] : FLinks) {
      Polls.push_back({Client, POLLIN, 0});
      Polls.push_back({Server, POLLIN, 0});
    }
    // An interrupted poll is simply repeated.
    if (::poll(Polls.data(), Polls.size(), -1) < 0) continue;
    if (Polls[1].revents) {
      char Bytes[64];
      [[maybe_unused]] const ssize_t Read = ::read(FWake[0], Bytes, sizeof Bytes);
      const std::lock_guard<std::mutex> Hold(FLock);
      if (FStop) return;
      if (FCutting) {
        const std::string Notice = CrashNotice();
        for (const auto& [Client, Server] : FLinks) {
          [[maybe_unused]] const ssize_t Wrote = ::write(Client, Notice.data(), Notice.size());
          ::close(Client);
          ::close(Server);
        }
        FCut = static_cast<int>(FLinks.size());
        FLinks.clear();
        FCutting = false;
        FDone.notify_all();
        // Polls still lists the closed sockets, so a new round begins; a client waiting at the
        // listener is reported again.
        continue;
      }
    }
    // Collected first, because erasing inside the loop would shift the indexes that match FLinks
    // to Polls.
    std::vector<std::pair<int, int>> Ended;
    for (size_t I = 0; I < FLinks.size(); ++I) {
      const auto [Client, Server] = FLinks[I];
      if ((Polls[2 + 2 * I].revents && !Pass(Client, Server)) || (Polls[3 + 2 * I].revents && !Pass(Server, Client)))
        Ended.push_back(FLinks[I]);
    }
    for (const auto& Link : Ended) {
      ::close(Link.first);
      ::close(Link.second);
      std::erase(FLinks, Link);
    }
    // New links are added after the loop above, since Polls has no entries for them yet.
    if (Polls[0].revents) {
      const int Client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Client < 0) continue;
      const int Server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un Target = SocketAt(FTarget);
      if (Server < 0 || ::connect(Server, reinterpret_cast<const sockaddr*>(&Target), sizeof Target) != 0) {
        ::close(Client);
        if (Server >= 0) ::close(Server);
        continue;
      }
      FLinks.emplace_back(Client, Server);
    }
  }
}

}  // namespace quorin
