// An SSH server of a test's own on 127.0.0.1, for file systems mounted over
// SFTP. Its host key, the client's key and its configuration are made in a
// folder the test gives; it runs in a mount namespace of its own, with a
// private /run for its privilege separation folder, so that nothing of the
// machine's is touched. It needs root (the client logs in as root with its
// key) and the tools (openssh-server, openssh-client); without them it
// fails the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace sorvel::testing {

class LoopbackSshd {
 public:
  // Starts the server on a free port and waits until it greets a client.
  explicit LoopbackSshd(const std::filesystem::path& dir);
  // Stops the server and waits for it.
  ~LoopbackSshd();
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  // Whether it runs; when not, the test has failed already.
  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  // The private key the server takes for root's.
  std::filesystem::path identity() const { return dir_ / "client_key"; }
  // What the server wrote to its standard error.
  std::filesystem::path log() const { return dir_ / "sshd.log"; }

 private:
  // Starts sshd on `port_`; whether it greets a client within the bound.
  bool Start();

  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace sorvel::testing
