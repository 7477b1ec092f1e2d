/*
 * Runs a test body in a forked child of a chosen kind and returns its exit code, and ends children
 * within a time bound. RunInChild gives 0 or 1 from the body, or -1 when root is missing, the fork
 * fails, the child did not exit normally, or the child could not be set up as asked, which it
 * signals by exiting with 125. EndChild sends a signal, polls waitpid without blocking through
 * WaitUntil, and falls back to SIGKILL.
 */
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "testing/other_user.h"
#include "testing/wait_until.h"

namespace sorvel::testing {
namespace {

constexpr int kNotMade = 125;

int Wait(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives -1, the same as a failed waitpid.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunInChild(ChildKind kind, const std::function<bool()>& body) {
  if (kind != ChildKind::kPlain && ::geteuid() != 0) {
    ADD_FAILURE() << "this child process needs root";
    return -1;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (kind == ChildKind::kOwnPidNamespace) {
      // The namespace takes the children made after it: the body runs in one.
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(kNotMade);
      const pid_t first = ::fork();
      if (first < 0) ::_exit(kNotMade);
      // The first child forked after unshare is process 1 of the new namespace; the body runs only
      // if that holds.
      if (first == 0) ::_exit(::getpid() == 1 && body() ? 0 : 1);
      const int code = Wait(first);
      ::_exit(code < 0 ? kNotMade : code);
    }
    if (kind == ChildKind::kNoThreads) {
      // Root is not bound by the limit: the child becomes another user first.
      const rlimit none{0, 0};
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 || ::setrlimit(RLIMIT_NPROC, &none) != 0) {
        ::_exit(kNotMade);
      }
      pthread_t thread;
      // A thread that can still be created means the limit did not take hold, so the child counts
      // as not made.
      if (::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) ::_exit(kNotMade);
    }
    ::_exit(body() ? 0 : 1);
  }
  const int code = Wait(child);
  EXPECT_NE(code, kNotMade) << "the child process could not be made as asked";
  return code == kNotMade ? -1 : code;
}

bool EndChild(pid_t child, int signal, std::chrono::milliseconds bound) {
  if (signal != 0) ::kill(child, signal);
  const bool ended = WaitUntil(
      [child] {
        const pid_t reaped = ::waitpid(child, nullptr, WNOHANG);
        // A waitpid error other than EINTR, such as no such child, also ends the wait.
        return reaped == child || (reaped < 0 && errno != EINTR);
      },
      bound);
  if (!ended) {
    ::kill(child, SIGKILL);
    Wait(child);
  }
  return ended;
}

}  // namespace sorvel::testing
