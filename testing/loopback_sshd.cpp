#include "testing/loopback_sshd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <fstream>
#include <iomanip>
#include <string>

#include "testing/child_process.h"
#include "testing/file_bytes.h"
#include "testing/loopback_address.h"
#include "testing/test_paths.h"
#include "testing/wait_until.h"

namespace sorvel::testing {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";  // sshd re-executes itself, so only by its full path

// A port of 127.0.0.1 that nothing listens on at the moment.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t length = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

// Whether an SSH server answers on 127.0.0.1:`port` with its greeting.
bool Greets(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = LoopbackAddress(port);
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::array<char, 8> greeting{};
  const bool greets = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                      ::recv(fd, greeting.data(), greeting.size(), MSG_WAITALL) == 8 &&
                      std::string(greeting.data(), greeting.size()) == "SSH-2.0-";
  ::close(fd);
  return greets;
}

}  // namespace

LoopbackSshd::LoopbackSshd(const std::filesystem::path& dir) : dir_(dir) {
  if (::geteuid() != 0) {
    ADD_FAILURE() << "an SSH server of the test's own needs root";
    return;
  }
  if (::access(kSshd, X_OK) != 0) {
    ADD_FAILURE() << "required tool '" << kSshd << "' is not installed (see README set-up)";
    return;
  }
  if (!RequireTool("ssh-keygen")) return;
  std::filesystem::create_directories(dir_);
  for (const char* key : {"host_key", "client_key"}) {
    std::string out;
    if (RunCommand("ssh-keygen -q -t ed25519 -N '' -C sorvel-test -f '" + (dir_ / key).string() + "' 2>&1", &out) != 0) {
      ADD_FAILURE() << "ssh-keygen failed: " << out;
      return;
    }
  }
  // Another program may take the free port before the server binds it: the
  // server then ends at once, and another port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    if (port_ == 0) break;
    if (Start()) return;
    if (ReadFileBytes(log()).find("Address already in use") == std::string::npos) break;
  }
  ADD_FAILURE() << "sshd did not start on 127.0.0.1:" << port_ << ": " << ReadFileBytes(log());
}

bool LoopbackSshd::Start() {
  {
    std::ofstream config(dir_ / "sshd_config");
    config << "ListenAddress 127.0.0.1:" << port_ << "\n"
           << "HostKey " << std::quoted((dir_ / "host_key").string()) << "\n"
           << "PidFile " << std::quoted((dir_ / "sshd.pid").string()) << "\n"
           << "AuthorizedKeysFile " << std::quoted((dir_ / "client_key.pub").string()) << "\n"
           << "PermitRootLogin prohibit-password\n"
           << "PasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\n"
           << "UsePAM no\n"
           << "StrictModes no\n"
           << "Subsystem sftp internal-sftp\n";
  }
  const std::string config = (dir_ / "sshd_config").string();
  const std::string log_path = log().string();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // sshd run by root needs its privilege separation folder /run/sshd: a
    // /run of its own holds it, seen by the server only.
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (log_fd < 0 || null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0) {
      ::_exit(127);
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sorvel-sshd", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755,size=64k") != 0 ||
        ::mkdir("/run/sshd", 0755) != 0) {
      static const char kNoNamespace[] = "no mount namespace with a /run of its own\n";
      (void)!::write(2, kNoNamespace, sizeof kNoNamespace - 1);
      ::_exit(127);
    }
    ::execl(kSshd, kSshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_t ended = 0;
  const bool greets = WaitUntil([&] {
    ended = ::waitpid(child, nullptr, WNOHANG);
    return ended != 0 || Greets(port_);
  });
  if (ended == 0 && greets) {
    pid_ = child;
    return true;
  }
  if (ended == 0) EndChild(child, SIGTERM, kStateWait);
  return false;
}

LoopbackSshd::~LoopbackSshd() {
  if (pid_ <= 0) return;
  // Each session ends shortly after its client (the mounts are gone by now).
  // The server is stopped once it has none, so that no session of the rig's
  // outlives it, left running for init.
  const std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
  WaitUntil([&] { return ReadFileBytes(children).find_first_not_of(" \n") == std::string::npos; });
  EndChild(pid_, SIGTERM, kStateWait);
}

}  // namespace sorvel::testing
