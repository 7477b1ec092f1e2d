/*
 * Tests ShutdownSystem, SetExecutionState and RunProcess. The fixture starts a fake logind on a
 * private bus, which appends one log line per call it receives. It installs a LogindPowerBackend
 * on that bus as the process-wide power backend. Each test then checks the calls by polling that
 * log. A separate test installs a backend on a bus without logind and expects both actions to
 * fail.
 */
#include "gui/foundation/system_module.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

#include "gui/foundation/logind_power_backend.h"
#include "testing/gui/private_bus.h"
#include "testing/test_paths.h"

namespace sorvel {
namespace {

// logind stood in for by a program on a private bus; every call it received is
// a line of its log.
class SystemModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    log_ = QString::fromStdString((scratch_ / "logind.log").string());
    const QString fake = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvel_fake_logind");
    ASSERT_TRUE(bus_.StartService(fake, {log_}, QStringLiteral("org.freedesktop.login1")));
    backend_ = std::make_unique<LogindPowerBackend>(bus_.Connect(QStringLiteral("power-test")));
    // InstallPowerBackend returns the backend it replaces, and TearDown puts that one back.
    previous_ = InstallPowerBackend(backend_.get());
  }
  void TearDown() override {
    // The previous backend is put back before ours is destroyed, so the installed pointer never
    // refers to a freed backend.
    InstallPowerBackend(previous_);
    backend_.reset();
  }

  QStringList LogLines() {
    QFile file(log_);
    // A log the fake has not created yet reads as no lines.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The fake notices a released inhibitor within a few polls.
  QStringList WaitForLines(int count) {
    // On timeout the lines so far are returned, and the caller's size assertion reports the
    // shortfall.
    QDeadlineTimer deadline(5000);
    QStringList lines = LogLines();
    while (lines.size() < count && !deadline.hasExpired()) {
      QThread::msleep(10);
      lines = LogLines();
    }
    return lines;
  }

  testing::ScratchDir scratch_;
  testing::PrivateBus bus_;
  QString log_;
  std::unique_ptr<LogindPowerBackend> backend_;
  PowerBackend* previous_ = nullptr;
};

TEST_F(SystemModuleTest, ShutdownCodesBecomeTheRightLogindCalls) {
  struct Case {
    int32_t code;
    const char* call;  // nullptr: no call, false
  };
  const Case cases[] = {
      {0x8000, "Suspend 0"}, {0x8004, "Suspend 0"}, {0x4000, "Hibernate 0"}, {0x4004, "Hibernate 0"},
      {8, "PowerOff 0"},     {12, "PowerOff 0"},    {1, "PowerOff 0"},       {2, "Reboot 0"},
      {0, nullptr},          {4, nullptr},          {0x10, nullptr},         {0x8010, nullptr},
  };
  // Calls accumulate in one log, so each case is checked against a running count. A case expecting
  // false must leave the count unchanged.
  int expected_lines = 0;
  for (const Case& c : cases) {
    const bool result = ShutdownSystem(c.code);
    EXPECT_EQ(result, c.call != nullptr) << c.code;
    if (c.call != nullptr) ++expected_lines;
    const QStringList lines = WaitForLines(expected_lines);
    ASSERT_EQ(lines.size(), expected_lines) << c.code;
    if (c.call != nullptr) {
      EXPECT_EQ(lines.last(), QString::fromLatin1(c.call)) << c.code;
    }
  }
}

TEST_F(SystemModuleTest, KeepAwakeHoldsOneInhibitorPerJobAndReleasesIt) {
  for (int job = 0; job < 2; ++job) {
    EXPECT_NE(SetExecutionState(0x80000003u), 0u);
    // Clearing returns the state set just before it, 0x80000003.
    EXPECT_EQ(SetExecutionState(0x80000000u), 0x80000003u);
    // Both the Inhibit and Release lines of one job are awaited before the next job starts, so the
    // four lines come in a fixed order.
    ASSERT_EQ(WaitForLines(2 * (job + 1)).size(), 2 * (job + 1));
  }
  const QStringList lines = WaitForLines(4);
  ASSERT_EQ(lines.size(), 4) << lines.join(";").toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Inhibit sleep:idle|Sorvel|ディスク処理中|block"));
  EXPECT_EQ(lines[1], QStringLiteral("Release"));
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], QStringLiteral("Release"));
}

TEST(SystemModuleNoLogindTest, WithoutLogindNothingIsHeldAndActionsFail) {
  testing::PrivateBus empty_bus;
  ASSERT_TRUE(empty_bus.ok());
  LogindPowerBackend backend(empty_bus.Connect(QStringLiteral("no-logind")));
  PowerBackend* previous = InstallPowerBackend(&backend);
  // Without logind no inhibitor is taken, and 0 is returned.
  EXPECT_EQ(SetExecutionState(0x80000003u), 0u);
  EXPECT_FALSE(ShutdownSystem(8));
  SetExecutionState(0x80000000u);
  InstallPowerBackend(previous);
}

TEST(RunProcessTest, BlankFailsWaitingReturnsAfterTheEndAndEventsRun) {
  EXPECT_FALSE(RunProcess(false, QStringLiteral("   "), 0));
  EXPECT_FALSE(RunProcess(false, QStringLiteral("/nonexistent/program"), 0));

  testing::ScratchDir scratch;
  const QString marker = QString::fromStdString((scratch / "done").string());
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  QElapsedTimer elapsed;
  elapsed.start();
  // The first argument false makes RunProcess wait for the command to end. The marker, the elapsed
  // time and the timer ticks show that it waited and kept handling events meanwhile.
  EXPECT_TRUE(RunProcess(false, QStringLiteral("sh -c \"sleep 0.3; touch '%1'\"").arg(marker), 0));
  EXPECT_TRUE(QFile::exists(marker));
  // The bound is 250 ms rather than 300, which leaves room for coarse timers.
  EXPECT_GE(elapsed.elapsed(), 250);
  EXPECT_GT(ticks, 5);  // the GUI kept handling events while waiting

  // A detached process ends once the test lets it (bounded): the call has
  // returned before, however slowly the machine runs.
  const QString detached = QString::fromStdString((scratch / "detached").string());
  const QString go = QString::fromStdString((scratch / "go").string());
  // The script polls for the go file up to 1200 times at 0.05 s each, about 60 s. This matches the
  // 60000 ms deadline below.
  EXPECT_TRUE(RunProcess(
      true,
      QStringLiteral("sh -c \"for i in $(seq 1200); do [ -e '%1' ] && break; sleep 0.05; done; touch '%2'\"")
          .arg(go, detached),
      0));
  // The script cannot touch its file before go exists, so the file's absence shows that the call
  // returned without waiting.
  EXPECT_FALSE(QFile::exists(detached));
  QFile(go).open(QIODevice::WriteOnly);
  QDeadlineTimer deadline(60000);
  while (!QFile::exists(detached) && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_TRUE(QFile::exists(detached));
}

}  // namespace
}  // namespace sorvel
