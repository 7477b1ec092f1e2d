// Handling the programs a test starts (a daemon, a bus service) so that what
// happens to them never ends the test program itself, and so that a failure
// says how they ended:
// - a child that a test stops (SIGSTOP) runs in a process group of its own:
//   were it in the test's group when the shell that started the tests exits,
//   the kernel would hang up the whole orphaned group, the test with it;
// - a write to a child's standard input holds SIGPIPE for the writing
//   thread, so that a child that already ended fails the write, not the
//   test program;
// - a stop waits until every thread of the child has stopped.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace sorvel::testing {

// What a wait status of waitpid() says: "exited with code 3", "ended by
// signal 1 (Hangup)", "stopped by signal 19 (Stopped (signal))".
std::string DescribeWaitStatus(int status);

// Holds SIGPIPE for the calling thread while it lives: a write to a pipe or
// socket whose reader is gone returns EPIPE instead of ending the process. A
// SIGPIPE raised meanwhile is taken before the thread's mask is restored.
class ScopedSigpipeHold {
 public:
  ScopedSigpipeHold();
  ~ScopedSigpipeHold();
  ScopedSigpipeHold(const ScopedSigpipeHold&) = delete;
  ScopedSigpipeHold& operator=(const ScopedSigpipeHold&) = delete;

 private:
  sigset_t previous_mask_;
  bool was_pending_ = false;
};

// Writes all of `bytes` to `fd` under a ScopedSigpipeHold; false when the
// reader is gone or the write failed otherwise.
bool WriteHoldingSigpipe(int fd, const std::string& bytes);

// Stops process `pid` (SIGSTOP) and waits, up to `bound`, until every thread
// of it has stopped: kill() returns before that, and what the test does next
// could still meet a running thread. Reads /proc, so that it serves for a
// child whose wait status belongs to someone else (QProcess). False when the
// process is gone, or did not stop in time.
bool StopProcess(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(30));

// Makes the calling process the leader of a process group of its own; for
// a child between its fork and its exec.
void EnterOwnProcessGroup();

}  // namespace sorvel::testing
