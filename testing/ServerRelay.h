// A relay between a test's clients and the PostgreSQL server of the tests, on a Unix socket
// of its own, whose connections the test can cut as a crash of the server would: each
// client is told what a server that crashed tells its sessions (a WARNING, not an error),
// then its connection ends. It relays on a thread of its own until its end.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorin {

class ServerRelay {
public:
  // Listens in a directory of its own, with the server's port number in the socket's name,
  // and relays each connection to the server that libpq's PGHOST and PGPORT name. Raises
  // std::runtime_error when it cannot listen.
  ServerRelay();
  ~ServerRelay();
  ServerRelay(const ServerRelay&) = delete;
  ServerRelay& operator=(const ServerRelay&) = delete;

  // The connection string that reaches the server through the relay.
  std::string Connection() const;
  // Cuts every connection relayed so far; returns how many there were.
  int Cut();

private:
  void Relay();
  void Wake() const;

  std::string FDirectory, FPort, FTarget;
  int FListener = -1;
  int FWake[2] = {-1, -1};
  std::vector<std::pair<int, int>> FLinks;  // client's side, server's side
  std::mutex FLock;
  std::condition_variable FDone;
  bool FStop = false;
  bool FCutting = false;
  int FCut = 0;
  std::thread FThread;
};

}  // namespace quorin
