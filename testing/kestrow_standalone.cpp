#include "testing/kestrow_standalone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_control.h"
#include "testing/loopback_address.h"
#include "testing/test_paths.h"

namespace sorvel::testing {
namespace {

// Whether process `pid` holds the IPv4 socket listening on `port` (any
// address). A port that accepts connections may be another test's daemon
// that took it first, when both were told the same free port.
bool ListensOn(pid_t pid, uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::vector<std::string> inodes;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    for (const std::string& inode : inodes) {
      if (target == inode) return true;
    }
  }
  return false;
}

// Whether process `pid` runs `program` already: between its fork and its
// exec a child still holds every descriptor of this process, another
// daemon's listening socket on the port among them.
bool Runs(pid_t pid, const std::filesystem::path& program) {
  std::error_code ec;
  const std::filesystem::path running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(program, ec);
  return !ec && running == wanted;
}

}  // namespace

uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t length = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool LoopbackPortAccepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = LoopbackAddress(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

KestrowStandalone::KestrowStandalone(const std::filesystem::path& folder, const std::string& drive_map,
                                     const std::string& enabled_letters, int max_connections)
    : program_(folder / "kestrow"),
      drive_map_(drive_map),
      enabled_letters_(enabled_letters),
      max_connections_(max_connections),
      port_(FreeLoopbackPort()) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(BuiltLibraryPath("kestrow"), program_,
                             std::filesystem::copy_options::overwrite_existing);
  WriteConfiguration();
}

void KestrowStandalone::WriteConfiguration() {
  std::ofstream ini(program_.parent_path() / "kestrow.INI", std::ios::trunc);
  ini << "[MAIN]\r\nLISTENINGPORT=" << port_ << "\r\nMAXCONNECTION=" << max_connections_ << "\r\n[DRIVES]\r\n";
  for (char letter : enabled_letters_) ini << letter << ":=1\r\n";
}

KestrowStandalone::~KestrowStandalone() { Stop(); }

bool KestrowStandalone::Start() {
  if (pid_ > 0) return true;
  // Another test may take the port between the choice and the daemon's
  // listen: then the daemon ends, and it starts again on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    switch (Launch()) {
      case LaunchResult::kServing:
        return true;
      case LaunchResult::kPortTaken:
        port_ = FreeLoopbackPort();
        WriteConfiguration();
        continue;
      case LaunchResult::kFailed:
        return false;
    }
  }
  ADD_FAILURE() << "kestrow ended at each of its starts, the last time " << DescribeWaitStatus(status_);
  return false;
}

KestrowStandalone::LaunchResult KestrowStandalone::Launch() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return LaunchResult::kFailed;
  const std::string program = program_.string();
  ended_ = false;
  status_ = 0;
  pid_ = fork();
  if (pid_ == 0) {
    EnterOwnProcessGroup();
    dup2(pipe_fds[0], STDIN_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    setenv("SORVEL_DRIVES", drive_map_.c_str(), 1);
    unsetenv("SORVEL_SERVICE_NAME");
    execl(program.c_str(), program.c_str(), "/standalone", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[0]);
  if (pid_ < 0) {
    close(pipe_fds[1]);
    return LaunchResult::kFailed;
  }
  // Also here, so that the group is the daemon's own before any test stops
  // it, whichever of the two runs first (after the exec this one fails).
  setpgid(pid_, pid_);
  stdin_fd_ = pipe_fds[1];
  // Bounded for a daemon that never serves; a loaded machine starts it in far less.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Serving only when the socket on the port is this daemon's own.
    if (LoopbackPortAccepts(port_) && Runs(pid_, program_) && ListensOn(pid_, port_)) return LaunchResult::kServing;
    if (Ended()) {  // the port was taken meanwhile
      pid_ = -1;
      close(stdin_fd_);
      stdin_fd_ = -1;
      return LaunchResult::kPortTaken;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "kestrow did not serve on port " << port_ << " within 60 s";
  Stop();
  return LaunchResult::kFailed;
}

bool KestrowStandalone::Ended() {
  if (ended_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return false;
  ended_ = true;
  status_ = status;
  return true;
}

bool KestrowStandalone::WaitForEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Ended()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string KestrowStandalone::Ending() {
  if (Ended()) return DescribeWaitStatus(status_);
  return pid_ > 0 ? "running" : "not started";
}

bool KestrowStandalone::Suspend() {
  if (!running()) {
    ADD_FAILURE() << "kestrow cannot be stopped: " << Ending();
    return false;
  }
  if (StopProcess(pid_)) return true;
  ADD_FAILURE() << "kestrow did not stop: " << Ending();
  return false;
}

void KestrowStandalone::Resume() {
  if (running()) kill(pid_, SIGCONT);
}

void KestrowStandalone::Kill() {
  if (pid_ > 0) {
    if (Ended()) {
      ADD_FAILURE() << "kestrow on port " << port_ << " ended before it was killed: " << Ending();
    } else {
      kill(pid_, SIGKILL);
      if (!WaitForEnd(std::chrono::seconds(30))) ADD_FAILURE() << "kestrow on port " << port_ << " outlived SIGKILL";
    }
    pid_ = -1;  // the test's doing: the stop has nothing to say of it
  }
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

void KestrowStandalone::Stop() {
  if (pid_ <= 0) return;
  // An end before this one was no test's doing.
  if (Ended()) ADD_FAILURE() << "kestrow on port " << port_ << " ended before its stop: " << Ending();
  if (stdin_fd_ >= 0) {
    if (!ended_) {
      kill(pid_, SIGCONT);  // a test that failed while it was suspended
      WriteHoldingSigpipe(stdin_fd_, "\n");
    }
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
  const bool ended_before = ended_;
  if (!ended_ && !WaitForEnd(std::chrono::seconds(30))) {
    ADD_FAILURE() << "kestrow on port " << port_ << " did not end at Return within 30 s";
    kill(pid_, SIGKILL);
    WaitForEnd(std::chrono::seconds(30));
  } else if (!ended_before && !(WIFEXITED(status_) && WEXITSTATUS(status_) == 0)) {
    ADD_FAILURE() << "kestrow on port " << port_ << " " << Ending() << " at Return";
  }
  pid_ = -1;
}

}  // namespace sorvel::testing
