/*
 * Tells whether a process and all its threads have stopped by reading /proc stat files, describes
 * waitpid statuses, and shields writes from SIGPIPE. StopProcess sends SIGSTOP, then polls
 * AllThreadsStopped every millisecond until it holds, the process is gone, or the deadline passes.
 * AllThreadsStopped reads the main stat first, then each task's stat through StateOf.
 * ScopedSigpipeHold notes whether SIGPIPE was already pending before blocking it, so its
 * destructor takes only a SIGPIPE raised while it was held. WriteHoldingSigpipe runs its write
 * loop under one such hold.
 */
#include "testing/child_control.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sorvel::testing {
namespace {

// The state letter of a /proc stat line ('R', 'S', 'T', 'Z'...), 0 when unread.
char StateOf(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name in parentheses may hold spaces and parentheses itself.
  const size_t paren = line.rfind(')');
  // The state letter sits two characters after the last ')', past one space: for "12 (a) b) S 1"
  // the last ')' precedes " S", so 'S' is returned; a line ending at or just after that ')' gives
  // 0.
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

// Whether every thread of `pid` has stopped; false, with `gone`, when the
// process has ended.
bool AllThreadsStopped(pid_t pid, bool* gone) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  const char main_state = StateOf(process / "stat");
  // An unreadable stat (0) counts as gone, like a zombie or dead process.
  if (main_state == 0 || main_state == 'Z' || main_state == 'X') {
    *gone = true;
    return false;
  }
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(process / "task", ec)) {
    const char state = StateOf(task.path() / "stat");
    // A thread that ended meanwhile has no stat any more: it needs no stop.
    if (state != 0 && state != 'T' && state != 't') return false;
    any = true;
  }
  // A failed listing, or one with no readable task, counts as not yet stopped, so the caller keeps
  // polling until its deadline.
  return !ec && any;
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    return "ended by signal " + std::to_string(number) + " (" + ::strsignal(number) + ")" +
           (WCOREDUMP(status) ? ", core dumped" : "");
  }
  if (WIFSTOPPED(status)) {
    const int number = WSTOPSIG(status);
    return "stopped by signal " + std::to_string(number) + " (" + ::strsignal(number) + ")";
  }
  return "wait status " + std::to_string(status);
}

ScopedSigpipeHold::ScopedSigpipeHold() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // Recorded before blocking, so that the destructor never swallows a SIGPIPE that was already
  // pending when the hold began.
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_mask_);
}

ScopedSigpipeHold::~ScopedSigpipeHold() {
  if (!was_pending_) {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec now{0, 0};
      // A zero timeout takes the pending SIGPIPE without waiting; only an interruption makes it
      // try again.
      while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

bool WriteHoldingSigpipe(int fd, const std::string& bytes) {
  ScopedSigpipeHold hold;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write also fails, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool StopProcess(pid_t pid, std::chrono::milliseconds bound) {
  if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool gone = false;
  while (!AllThreadsStopped(pid, &gone)) {
    // An ended process stops the wait at once instead of running out the deadline.
    if (gone || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EnterOwnProcessGroup() { ::setpgid(0, 0); }

}  // namespace sorvel::testing
