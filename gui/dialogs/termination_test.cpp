// A disc dialog in a process of its own ended from outside. A read, by
// SIGTERM, SIGINT or SIGHUP, stops as its stop button stops it and the
// process ends, leaving no file of the run; killed outright (SIGKILL) it
// leaves its hidden temporaries, which the next read into that name removes.
// With a box of the dialog open (the outcome of a rip, read, write, copy or
// erase, an input error), one signal ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "testing/cd_image_fixture.h"
#include "testing/file_bytes.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// The names in `folder` that start with a dot.
std::vector<std::string> HiddenNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename().string());
  }
  return names;
}

// A disc dialog in a process of its own (sorvel_dialog_runner, built beside
// the test programs) over the drive map `drives`.
class DialogRunner {
 public:
  DialogRunner(const testing::ScratchDir& dir, const std::string& drives) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SORVEL_DRIVES"), QString::fromStdString(drives));
    environment.insert(QStringLiteral("ENGINES"),
                       QFileInfo(QString::fromStdString(testing::BuiltLibraryPath("libtrelin.so"))).path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    folder_ = QString::fromStdString(dir.path().string());
  }
  DialogRunner(const testing::ScratchDir& dir, const testing::CueFixture& disc)
      : DialogRunner(dir, "D:=emu:" + (dir / "d.state").string() + ",image=" + disc.cue.string()) {}
  ~DialogRunner() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  // Starts a read into `image`; with `marker`, held once it has read a few
  // sectors (until it is stopped, or with `resume` until that file exists).
  // With `ignore_hangup`, started as `nohup` starts it: SIGHUP ignored.
  void Start(const fs::path& image, const fs::path& marker = {}, const fs::path& resume = {},
             bool ignore_hangup = false) {
    QStringList arguments{QStringLiteral("read"), folder_, QString::fromStdString(image.string())};
    if (!marker.empty()) arguments << QString::fromStdString(marker.string());
    if (!resume.empty()) arguments << QString::fromStdString(resume.string());
    Run(arguments, ignore_hangup);
  }
  // Starts `dialog` on `target` with the program's own boxes; `marker` is
  // written once the first is on screen.
  void StartToBox(const char* dialog, const fs::path& target, const fs::path& marker) {
    Run({QStringLiteral("box"), QString::fromLatin1(dialog), folder_, QString::fromStdString(target.string()),
         QString::fromStdString(marker.string())},
        false);
  }
  // Waits (bounded) until `file` exists or the process ended.
  bool WaitForFile(const fs::path& file) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!fs::exists(file) && process_.state() != QProcess::NotRunning && elapsed.elapsed() < 60000) {
      process_.waitForFinished(20);
    }
    return fs::exists(file);
  }
  QProcess& process() { return process_; }

 private:
  void Run(QStringList arguments, bool ignore_hangup) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "sorvel_dialog_runner";
    if (ignore_hangup) {
      arguments.prepend(QString::fromStdString(program.string()));  // $0
      arguments.prepend(QStringLiteral("trap '' HUP; exec \"$0\" \"$@\""));
      arguments.prepend(QStringLiteral("-c"));
      process_.start(QStringLiteral("/bin/sh"), arguments);
      return;
    }
    process_.start(QString::fromStdString(program.string()), arguments);
  }

  QProcess process_;
  QString folder_;
};

struct SignalCase {
  const char* name;
  int signal_number;
};

class ReadEndedBySignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ReadEndedBySignalTest, StopsTheReadLeavesNoFileAndEndsTheProgram) {
  testing::ScratchDir dir;
  const testing::CueFixture disc = testing::MakeCueImage(dir.path(), "s", {{false, 0, 3000, "", false}});
  fs::create_directories(dir / "out");
  DialogRunner runner(dir, disc);
  runner.Start(dir / "out" / "x.img", dir / "reading");
  ASSERT_TRUE(runner.WaitForFile(dir / "reading"));
  ASSERT_FALSE(HiddenNames(dir / "out").empty());  // the run's temporaries
  QElapsedTimer elapsed;
  elapsed.start();
  ASSERT_EQ(::kill(static_cast<pid_t>(runner.process().processId()), GetParam().signal_number), 0);
  // At once; the bound leaves room for a loaded machine.
  ASSERT_TRUE(runner.process().waitForFinished(30000));
  EXPECT_LT(elapsed.elapsed(), 30000);
  EXPECT_EQ(runner.process().exitStatus(), QProcess::CrashExit);  // ended by the signal
  EXPECT_TRUE(fs::is_empty(dir / "out")) << HiddenNames(dir / "out").size();
}

INSTANTIATE_TEST_SUITE_P(Signals, ReadEndedBySignalTest,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started with SIGHUP ignored (`nohup sorvel`), the program keeps it
// ignored: a hangup during a read neither stops it nor ends the program.
TEST(ReadWithHangupIgnoredTest, HangupNeitherStopsTheReadNorEndsTheProgram) {
  testing::ScratchDir dir;
  const testing::CueFixture disc = testing::MakeCueImage(dir.path(), "s", {{false, 0, 3000, "", false}});
  fs::create_directories(dir / "out");
  DialogRunner runner(dir, disc);
  runner.Start(dir / "out" / "x.img", dir / "reading", dir / "resume", true);
  ASSERT_TRUE(runner.WaitForFile(dir / "reading"));
  ASSERT_EQ(::kill(static_cast<pid_t>(runner.process().processId()), SIGHUP), 0);
  testing::WriteFileBytes(dir / "resume", "");
  ASSERT_TRUE(runner.process().waitForFinished(120000));
  EXPECT_EQ(runner.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(runner.process().exitCode(), 0);
  EXPECT_EQ(fs::file_size(dir / "out" / "x.img"), fs::file_size(disc.bin));
}

// The threads of process `pid` but its main one that take SIGINT (its bit
// is clear in their blocked signals).
std::vector<pid_t> OtherThreadsTakingInterrupt(pid_t pid) {
  std::vector<pid_t> threads;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    std::ifstream status(entry.path() / "status");
    for (std::string line; tid != pid && std::getline(status, line);) {
      if (line.starts_with("SigBlk:") && (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) == 0) {
        threads.push_back(tid);
      }
    }
  }
  return threads;
}

// A second signal ends the program at once, also while the job that the
// first one stopped has not ended yet, and also where the two are handled on
// two threads at once (once, both could be taken as the first, and the
// program waited for the job). The read's staging folder, with its partial
// image, goes before the end (once, it stayed until a later job named the
// folder).
class SecondSignalTest : public ::testing::TestWithParam<bool> {};

TEST_P(SecondSignalTest, SecondSignalEndsTheProgramAtOnce) {
  const bool two_threads = GetParam();
  testing::ScratchDir dir;
  const testing::CueFixture disc = testing::MakeCueImage(dir.path(), "s", {{false, 0, 3000, "", false}});
  fs::create_directories(dir / "out");
  DialogRunner runner(dir, disc);
  runner.Start(dir / "out" / "x.img", dir / "reading", dir / "never");  // held past its stop
  ASSERT_TRUE(runner.WaitForFile(dir / "reading"));
  ASSERT_FALSE(HiddenNames(dir / "out").empty());  // the run's staging folder
  const pid_t pid = static_cast<pid_t>(runner.process().processId());
  if (two_threads) {
    const std::vector<pid_t> others = OtherThreadsTakingInterrupt(pid);
    ASSERT_FALSE(others.empty());
    ASSERT_EQ(::syscall(SYS_tgkill, pid, pid, SIGTERM), 0);
    ASSERT_EQ(::syscall(SYS_tgkill, pid, others.front(), SIGINT), 0);
  } else {
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
  }
  ASSERT_TRUE(runner.process().waitForFinished(30000));
  EXPECT_EQ(runner.process().exitStatus(), QProcess::CrashExit);
  EXPECT_TRUE(HiddenNames(dir / "out").empty()) << HiddenNames(dir / "out").front();
}

INSTANTIATE_TEST_SUITE_P(Threads, SecondSignalTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "TwoAtOnce" : "OneProcess"); });

TEST(ReadKilledTest, NextReadIntoTheNameRemovesTheKilledReadsTemporaries) {
  testing::ScratchDir dir;
  const testing::CueFixture disc = testing::MakeCueImage(dir.path(), "s", {{false, 0, 3000, "", false}});
  fs::create_directories(dir / "out");
  {
    DialogRunner killed(dir, disc);
    killed.Start(dir / "out" / "x.img", dir / "reading");
    ASSERT_TRUE(killed.WaitForFile(dir / "reading"));
    ASSERT_EQ(::kill(static_cast<pid_t>(killed.process().processId()), SIGKILL), 0);
    ASSERT_TRUE(killed.process().waitForFinished(10000));
  }
  ASSERT_FALSE(HiddenNames(dir / "out").empty());  // what a killed run leaves
  DialogRunner whole(dir, disc);
  whole.Start(dir / "out" / "x.img");
  ASSERT_TRUE(whole.process().waitForFinished(120000));
  EXPECT_EQ(whole.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(whole.process().exitCode(), 0);
  EXPECT_TRUE(HiddenNames(dir / "out").empty()) << HiddenNames(dir / "out").front();
  EXPECT_EQ(fs::file_size(dir / "out" / "x.img"), fs::file_size(disc.bin));
}

// With a box of a dialog open, whether a job's outcome or an input error, one
// terminating signal ends the program at once, as the signal ends it.
struct BoxCase {
  const char* name;
  const char* dialog;  // as sorvel_dialog_runner box takes it
  int signal_number;
  const char* box;     // the text of the box that is open
};

void PrintTo(const BoxCase& row, std::ostream* out) { *out << row.name; }

class DialogBoxEndedBySignalTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(DialogBoxEndedBySignalTest, OneSignalEndsTheProgramWithTheBoxOpen) {
  const BoxCase& row = GetParam();
  testing::ScratchDir dir;
  const std::string dialog = row.dialog;
  // D: holds an audio CD to rip, a data CD to read or copy, a blank CD-R to
  // write or to refuse erasing; E: a blank CD-R to copy to.
  const bool audio = dialog == "rip";
  const testing::CueFixture disc = testing::MakeCueImage(dir.path(), "s", {{audio, 0, 600, "", false}});
  const std::string d = "D:=emu:" + (dir / "d.state").string();
  std::string drives = d + ",image=" + disc.cue.string();
  fs::path target = dir / "out" / "x.img";
  if (dialog == "rip") target = dir / "out";
  if (dialog == "write") {
    drives = d + ",medium=cd-r";
    target = disc.cue;
  }
  if (dialog == "erase") drives = d + ",medium=cd-r";
  if (dialog == "copy") drives += ";E:=emu:" + (dir / "e.state").string() + ",medium=cd-r";
  fs::create_directories(dir / "out");
  DialogRunner runner(dir, drives);
  runner.StartToBox(row.dialog, target, dir / "box");
  ASSERT_TRUE(runner.WaitForFile(dir / "box"));
  EXPECT_EQ(testing::ReadFileBytes(dir / "box"), row.box);
  const pid_t pid = static_cast<pid_t>(runner.process().processId());
  ASSERT_EQ(::kill(pid, row.signal_number), 0);
  // At once: the box open held the end for good.
  ASSERT_TRUE(runner.process().waitForFinished(20000)) << "still running with the box open";
  EXPECT_EQ(runner.process().exitStatus(), QProcess::CrashExit);  // ended by the signal
  EXPECT_EQ(runner.process().exitCode(), row.signal_number);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, DialogBoxEndedBySignalTest,
    ::testing::Values(BoxCase{"RipOutcomeTerm", "rip", SIGTERM, "取り込みは正常終了しました。"},
                      BoxCase{"RipOutcomeInt", "rip", SIGINT, "取り込みは正常終了しました。"},
                      BoxCase{"ReadOutcomeTerm", "read", SIGTERM, "読み込みは正常終了しました。"},
                      BoxCase{"WriteOutcomeInt", "write", SIGINT, "書き込みは正常終了しました。"},
                      BoxCase{"CopyOutcomeTerm", "copy", SIGTERM, "複製は正常終了しました。"},
                      BoxCase{"EraseRefusalTerm", "erase", SIGTERM,
                              "挿入されている媒体は書き換え可能媒体ではありません。"},
                      BoxCase{"InputErrorInt", "input", SIGINT, "書き込みファイルを指定してください。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
