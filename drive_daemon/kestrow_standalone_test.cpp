// The test rig's kestrow (testing/kestrow_standalone.h) when something other
// than the test ends it: a daemon that ended while stopped fails the test
// with how it ended, never ends the test program, and a stopped daemon
// outlives the shell that started the tests.
#include "testing/kestrow_standalone.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

std::string DriveMap(const testing::ScratchDir& dir) { return "D:=emu:" + (dir / "d").string() + ",medium=dvd+rw"; }

// The failures the current thread reported while the object lived, one a line.
class Failures {
 public:
  Failures() : reporter_(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results_) {}
  std::string Text() const {
    std::string text;
    for (int i = 0; i < results_.size(); ++i) text += results_.GetTestPartResult(i).message() + std::string("\n");
    return text;
  }
  int count() const { return results_.size(); }

 private:
  ::testing::TestPartResultArray results_;
  ::testing::ScopedFakeTestPartResultReporter reporter_;
};

// Waits, without taking its end, until process `pid` (a child) has ended.
void WaitUntilEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// A daemon ended by a signal while the test had it stopped: its stop raises
// no SIGPIPE (which would end the test program, the daemon's input being a
// pipe nobody reads any more), and fails the test saying which signal.
TEST(KestrowStandaloneRig, ADaemonEndedWhileStoppedFailsTheTestWithHowItEnded) {
  struct Case {
    const char* name;
    std::function<void(pid_t)> end;
    const char* said;
  };
  const Case cases[] = {
      {"killed", [](pid_t pid) { ::kill(pid, SIGKILL); }, "ended by signal 9 ("},
      // As the kernel hangs up an orphaned process group with a stopped member.
      {"hung up",
       [](pid_t pid) {
         ::kill(pid, SIGHUP);
         ::kill(pid, SIGCONT);
       },
       "ended by signal 1 ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    // In a child: before the guard, the stop ended the whole test program.
    const int code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
      Failures failures;
      bool ok = false;
      {
        testing::KestrowStandalone daemon(dir / "daemon", DriveMap(dir), "D");
        if (!daemon.Start() || !daemon.Suspend()) return false;
        const pid_t pid = daemon.pid();
        c.end(pid);
        WaitUntilEnded(pid);  // its input has no reader left
        daemon.Stop();
        ok = daemon.Ending().find(c.said) != std::string::npos && !daemon.running();
      }
      const std::string text = failures.Text();
      const bool said = failures.count() == 1 && text.find(c.said) != std::string::npos &&
                        text.find("ended before its stop") != std::string::npos;
      if (!said) std::fprintf(stderr, "the rig said: %s\n", text.c_str());
      return ok && said;
    });
    EXPECT_EQ(code, 0) << "0: the failure said how the daemon ended; 1: it did not; -1: the stop ended the process";
  }
}

// Reads what the pipe's writers write until they all closed it, for up to
// `bound`.
std::string ReadAll(int fd, std::chrono::milliseconds bound) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return text + "(no end of the report in time)";
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return text;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
}

// Tests started from a shell that exits at once, with a daemon stopped when
// it does: were the daemon in the test's process group, the kernel would
// hang up the group, now orphaned and with a stopped member, and the daemon
// would end. The processes here: a session of its own (its leader stands
// for the terminal's session), a "shell" in it that leads a group of its
// own, and in that group the "test", which starts and stops the daemon;
// then the shell exits.
TEST(KestrowStandaloneRig, AStoppedDaemonOutlivesTheShellThatStartedTheTests) {
  testing::ScratchDir dir;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const int code = testing::RunInChild(testing::ChildKind::kPlain, [&] {
    if (::setsid() < 0) return false;
    int stopped[2];
    if (::pipe(stopped) != 0) return false;
    const pid_t shell = ::fork();
    if (shell < 0) return false;
    if (shell == 0) {
      ::setpgid(0, 0);
      const pid_t test = ::fork();
      if (test == 0) {
        ::close(stopped[0]);
        ::close(report[0]);
        // The test program.
        const pid_t shell_pid = ::getppid();
        std::string said;
        {
          Failures failures;
          testing::KestrowStandalone daemon(dir / "daemon", DriveMap(dir), "D");
          if (daemon.Start() && daemon.Suspend()) {
            (void)!::write(stopped[1], "s", 1);
            ::close(stopped[1]);
            // The shell exits; this process goes to another parent.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (::getppid() == shell_pid && std::chrono::steady_clock::now() < deadline) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (::getppid() == shell_pid) said += "the shell did not exit\n";
            daemon.Resume();
            if (!daemon.running()) said += "the daemon " + daemon.Ending() + "\n";
            else if (!testing::LoopbackPortAccepts(daemon.port())) said += "the daemon does not serve\n";
            daemon.Stop();
          }
          said += failures.Text();
        }
        if (said.empty()) said = "ok";
        (void)!::write(report[1], said.data(), said.size());
        ::_exit(0);
      }
      ::close(stopped[1]);
      // Exits once the test's daemon is stopped (bounded).
      pollfd waiting{stopped[0], POLLIN, 0};
      ::poll(&waiting, 1, 120000);
      ::_exit(test > 0 ? 0 : 1);
    }
    ::close(stopped[0]);
    ::close(stopped[1]);
    int status = 0;
    return ::waitpid(shell, &status, 0) == shell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
  ::close(report[1]);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(report[0], std::chrono::seconds(180)), "ok");
  ::close(report[0]);
}

}  // namespace
}  // namespace sorvel
