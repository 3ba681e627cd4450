// proof_delay_relay: a TCP relay on 127.0.0.1 that holds each chunk of data, in both
// directions, for a fixed delay before passing it on: a slow link between a primary and its
// standby, for the failover proof's negative control (this kernel has no netem).
//   proof_delay_relay LISTEN_PORT TARGET_PORT DELAY_MS
// It prints "listening" once it takes connections, and relays until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace quorin {

namespace {

using TClock = std::chrono::steady_clock;

struct TChunk {
  TClock::time_point Due;
  std::string Bytes;
};

// One direction of a link: what was read from From, waiting to be written to To.
struct TFlow {
  int From, To;
  std::deque<TChunk> Held;
};

sockaddr_in Loopback(int Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  return A;
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: proof_delay_relay LISTEN_PORT TARGET_PORT DELAY_MS\n");
    return 2;
  }
  const int ListenPort = std::stoi(argv[1]), TargetPort = std::stoi(argv[2]);
  const std::chrono::milliseconds Delay(std::stoi(argv[3]));
  const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int On = 1;
  setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  const sockaddr_in Address = Loopback(ListenPort);
  if (bind(Listener, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 || listen(Listener, 16) != 0) {
    std::perror("proof_delay_relay");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  std::vector<TFlow> Flows;  // in pairs: client to target, target to client
  for (;;) {
    const auto Now = TClock::now();
    int Timeout = -1;
    // Each flow reads From, and writes To once its first chunk is due (the sockets do not
    // block: a peer that reads slowly must not stall the other links).
    std::vector<pollfd> Polls{{Listener, POLLIN, 0}};
    for (TFlow& F : Flows) {
      Polls.push_back({F.From, POLLIN, 0});
      const bool Due = !F.Held.empty() && F.Held.front().Due <= Now;
      Polls.push_back({F.To, static_cast<short>(Due ? POLLOUT : 0), 0});
      if (!F.Held.empty() && !Due) {
        const int Wait = static_cast<int>(
            std::max<long>(std::chrono::ceil<std::chrono::milliseconds>(F.Held.front().Due - Now).count(), 0));
        Timeout = Timeout < 0 ? Wait : std::min(Timeout, Wait);
      }
    }
    if (poll(Polls.data(), Polls.size(), Timeout) < 0) continue;
    std::set<size_t> Ended;  // the first flow of each pair that ended
    for (size_t I = 0; I < Flows.size(); ++I) {
      TFlow& F = Flows[I];
      if (Polls[1 + 2 * I].revents) {
        char Buffer[65536];
        const ssize_t N = read(F.From, Buffer, sizeof Buffer);
        if (N == 0 || (N < 0 && errno != EAGAIN && errno != EINTR)) Ended.insert(I - I % 2);
        else if (N > 0) F.Held.push_back({TClock::now() + Delay, std::string(Buffer, static_cast<size_t>(N))});
      }
      while (!F.Held.empty() && F.Held.front().Due <= TClock::now()) {
        std::string& Bytes = F.Held.front().Bytes;
        const ssize_t W = write(F.To, Bytes.data(), Bytes.size());
        if (W < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (W <= 0) {
          Ended.insert(I - I % 2);
          break;
        }
        Bytes.erase(0, static_cast<size_t>(W));
        if (Bytes.empty()) F.Held.pop_front();
      }
    }
    for (auto It = Ended.rbegin(); It != Ended.rend(); ++It) {
      close(Flows[*It].From);
      close(Flows[*It].To);
      Flows.erase(Flows.begin() + static_cast<long>(*It), Flows.begin() + static_cast<long>(*It) + 2);
    }
    if (Polls[0].revents) {
      const int Client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (Client < 0) continue;
      const int Target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in To = Loopback(TargetPort);
      if (connect(Target, reinterpret_cast<const sockaddr*>(&To), sizeof To) != 0) {
        close(Client);
        close(Target);
        continue;
      }
      fcntl(Target, F_SETFL, fcntl(Target, F_GETFL) | O_NONBLOCK);
      Flows.push_back({Client, Target, {}});
      Flows.push_back({Target, Client, {}});
    }
  }
}
