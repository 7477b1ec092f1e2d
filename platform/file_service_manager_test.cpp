/*
 * Exercises FileServiceManager, which keeps each service as files in one directory: `NAME.service`
 * written by Install and `NAME.status` holding state, pid and start time, read back by Query and
 * RunningPid. The fixture writes a shell script that dumps its environment into the service
 * directory and then sleeps without ever reporting a status, so a started service stays
 * start-pending until stopped. TearDown kills whatever pid the manager still records, so no
 * sleeping script outlives a test. The tests cover the error codes of each lifecycle step, a
 * program that cannot run, a stale status naming a reused pid, FileStatusSink reports and name
 * validation.
 */
#include "platform/file_service_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/test_paths.h"
#include "testing/wait_until.h"

namespace sorvel::platform {
namespace {

// A file that cannot be opened reads as an empty string, so the content checks fail instead of
// stopping the test.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls the service state until it is `wanted` (bounded).
ServiceState WaitForState(FileServiceManager& manager, const std::string& name, ServiceState wanted) {
  ServiceState state = ServiceState::kStopped;
  // The wait also ends on any Query error, so a vanished service cannot hold it; the last state
  // read is returned for the caller to compare.
  testing::WaitUntil([&] { return manager.Query(name, &state) != ServiceError::kNone || state == wanted; });
  return state;
}

class FileServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = (scratch_ / "service.sh").string();
    std::ofstream script(program_);
    // Writes its environment and waits to be stopped; it never reports a status itself.
    script << "#!/bin/sh\nenv > \"$SORVEL_SERVICE_DIR/env.tmp\"\n"
              "mv \"$SORVEL_SERVICE_DIR/env.tmp\" \"$SORVEL_SERVICE_DIR/env.txt\"\nexec sleep 20\n";
    // The script is written to a temporary name and renamed to env.txt, so a reader that sees
    // env.txt always gets the whole environment.
    script.close();
    // The manager executes the script directly, so it needs the execute bit.
    chmod(program_.c_str(), 0755);
  }
  void TearDown() override {
    int pid = manager_.RunningPid("SVC");
    // The test's own pid is skipped because some tests put it in the status file, and killing it
    // would end the whole test run.
    if (pid > 0 && pid != getpid()) kill(pid, SIGKILL);
  }

  testing::ScratchDir scratch_;
  // Members are built in declaration order: `dir_` needs `scratch_`, and `manager_`, declared
  // last, needs `dir_`.
  std::filesystem::path dir_ = scratch_ / "services";
  std::string program_;
  FileServiceManager manager_{dir_};
};

TEST_F(FileServiceManagerTest, LifeCycle) {
  ServiceState state;
  EXPECT_EQ(manager_.Query("SVC", &state), ServiceError::kNotFound);
  ASSERT_EQ(manager_.Install({"SVC", "A Service", program_}), ServiceError::kNone);
  EXPECT_EQ(manager_.Install({"SVC", "A Service", program_}), ServiceError::kExists);
  // Install writes one key=value line per field, in this order and with no trailing blank line.
  EXPECT_EQ(ReadFile(dir_ / "SVC.service"), "name=SVC\ndisplay_name=A Service\nprogram=" + program_ + "\n");
  ASSERT_EQ(manager_.Query("SVC", &state), ServiceError::kNone);
  EXPECT_EQ(state, ServiceState::kStopped);
  EXPECT_EQ(manager_.Stop("SVC"), ServiceError::kNotActive);

  ASSERT_EQ(manager_.Start("SVC"), ServiceError::kNone);
  ASSERT_EQ(manager_.Query("SVC", &state), ServiceError::kNone);
  EXPECT_EQ(state, ServiceState::kStartPending);  // the script never reports running
  int pid = manager_.RunningPid("SVC");
  EXPECT_GT(pid, 0);
  EXPECT_EQ(manager_.Start("SVC"), ServiceError::kAlreadyRunning);
  EXPECT_EQ(manager_.Remove("SVC"), ServiceError::kRunning);

  // The script runs asynchronously, so env.txt is polled for rather than read at once.
  testing::WaitUntil([&] { return std::filesystem::exists(dir_ / "env.txt"); });
  std::string env = ReadFile(dir_ / "env.txt");
  EXPECT_NE(env.find("SORVEL_SERVICE_NAME=SVC\n"), std::string::npos);
  EXPECT_NE(env.find("SORVEL_SERVICE_BACKEND=file\n"), std::string::npos);
  // The directory is handed to the service in absolute form, whatever form `dir_` was given in.
  EXPECT_NE(env.find("SORVEL_SERVICE_DIR=" + std::filesystem::absolute(dir_).string() + "\n"),
            std::string::npos);

  ASSERT_EQ(manager_.Stop("SVC"), ServiceError::kNone);
  // Stop can return before the status file reads stopped, so the state is polled.
  EXPECT_EQ(WaitForState(manager_, "SVC", ServiceState::kStopped), ServiceState::kStopped);
  EXPECT_EQ(manager_.RunningPid("SVC"), 0);
  EXPECT_EQ(manager_.Remove("SVC"), ServiceError::kNone);
  EXPECT_EQ(manager_.Remove("SVC"), ServiceError::kNotFound);
  EXPECT_EQ(manager_.Start("SVC"), ServiceError::kNotFound);
}

TEST_F(FileServiceManagerTest, ProgramThatCannotRunLeavesServiceStopped) {
  ASSERT_EQ(manager_.Install({"SVC", "A Service", (scratch_ / "missing").string()}), ServiceError::kNone);
  EXPECT_EQ(manager_.Start("SVC"), ServiceError::kFailed);
  ServiceState state;
  ASSERT_EQ(manager_.Query("SVC", &state), ServiceError::kNone);
  EXPECT_EQ(state, ServiceState::kStopped);
  // 127 is the usual exit status for a program that could not be executed, and it is kept in the
  // status file.
  EXPECT_NE(ReadFile(dir_ / "SVC.status").find("service_exit_code=127"), std::string::npos);
}

TEST_F(FileServiceManagerTest, StaleStatusOfAnotherProcessReadsStopped) {
  ASSERT_EQ(manager_.Install({"SVC", "A Service", program_}), ServiceError::kNone);
  // Our own pid with a start time that is not ours: a reused pid must not be signalled.
  std::ofstream(dir_ / "SVC.status") << "state=4\npid=" << getpid() << "\nstart_time=1\n";
  ServiceState state;
  ASSERT_EQ(manager_.Query("SVC", &state), ServiceError::kNone);
  EXPECT_EQ(state, ServiceState::kStopped);
  // The stale pid is treated as not running, so Stop reports kNotActive without signalling this
  // process.
  EXPECT_EQ(manager_.Stop("SVC"), ServiceError::kNotActive);
}

TEST_F(FileServiceManagerTest, StatusSinkWritesOwnProcess) {
  ASSERT_EQ(manager_.Install({"SVC", "A Service", program_}), ServiceError::kNone);
  // The sink writes the status file for the calling process, so RunningPid reports the test's own
  // pid while the state is running and 0 once it reports stopped.
  FileStatusSink sink(dir_, "SVC");
  ServiceStatus status;
  status.state = ServiceState::kRunning;
  sink.Report(status);
  ServiceState state;
  ASSERT_EQ(manager_.Query("SVC", &state), ServiceError::kNone);
  EXPECT_EQ(state, ServiceState::kRunning);
  EXPECT_EQ(manager_.RunningPid("SVC"), getpid());
  status.state = ServiceState::kStopped;
  sink.Report(status);
  EXPECT_EQ(manager_.RunningPid("SVC"), 0);
  ASSERT_EQ(manager_.Query("SVC", &state), ServiceError::kNone);
  EXPECT_EQ(state, ServiceState::kStopped);
}

TEST(ServiceName, OnlySafeNames) {
  EXPECT_TRUE(IsValidServiceName("KESTROWSVC"));
  EXPECT_TRUE(IsValidServiceName("a_b-1"));
  // Empty names, path separators, dots, spaces and control characters are refused; letters,
  // digits, `_` and `-` pass.
  for (const char* bad : {"", "../x", "a/b", "a b", "a.service", "a\nb"}) {
    EXPECT_FALSE(IsValidServiceName(bad)) << bad;
  }
  testing::ScratchDir dir;
  FileServiceManager manager(dir.path());
  // Install refuses bad names and relative program paths before it writes anything.
  EXPECT_EQ(manager.Install({"../x", "X", "/bin/true"}), ServiceError::kFailed);
  EXPECT_EQ(manager.Install({"X", "X", "relative/path"}), ServiceError::kFailed);
}

}  // namespace
}  // namespace sorvel::platform
