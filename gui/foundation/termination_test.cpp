// A terminating signal while a job runs: no box, dialog or menu waits for the
// user meanwhile, whether it was open at the signal or shown after it, and
// the program ends (by the signal) when the job's scope closes.
#include "gui/foundation/termination.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <csignal>
#include <functional>
#include <string>

#include "gui/foundation/dialog_module.h"
#include "gui/foundation/modal_ui.h"
#include "testing/gui/scripted_modal_ui.h"

namespace sorvel {
namespace {

// How long a modal thing may stay open before the test gives up on it: far
// beyond what taking a signal in takes.
constexpr int kHeldMs = 10000;

// Runs the loop until the signal raised has been taken in.
bool SignalTakenIn() {
  QElapsedTimer elapsed;
  elapsed.start();
  while (Termination::Instance().received() == 0 && elapsed.elapsed() < kHeldMs) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return Termination::Instance().received() != 0;
}

// Runs `dialog`'s own loop, raising SIGTERM first when `signal_then`; false
// when it was still open after kHeldMs.
bool EndsByItself(QDialog& dialog, bool signal_then) {
  bool held = false;
  if (signal_then) QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  QTimer::singleShot(kHeldMs, &dialog, [&] {
    held = true;
    dialog.done(0);
  });
  dialog.exec();
  return !held;
}

struct ModalCase {
  const char* name;
  // Opens a modal thing (raising SIGTERM at the moment the row is about),
  // and returns whether it ended without the user.
  std::function<bool()> open;
};

void PrintTo(const ModalCase& row, std::ostream* out) { *out << row.name; }

class TerminationModalTest : public ::testing::TestWithParam<ModalCase> {};

TEST_P(TerminationModalTest, NothingWaitsForTheUserAndTheProgramEndsWithTheJob) {
  Termination::Instance().Install();
  int ended_by = 0;
  bool ended_while_running = false;
  bool running = true;
  Termination::Instance().SetEndForTesting([&](int signal_number) {
    ended_by = signal_number;
    ended_while_running = running;
  });
  testing::ScriptedModalUi ui;
  {
    const Termination::JobScope job([] {});
    EXPECT_TRUE(GetParam().open()) << "held open after the signal";
    EXPECT_EQ(ended_by, 0);  // the job still runs
    running = false;
  }
  Termination::Instance().SetEndForTesting({});
  EXPECT_EQ(ended_by, SIGTERM);
  EXPECT_FALSE(ended_while_running);
  EXPECT_TRUE(ui.messages().isEmpty());  // no box was put to the user
}

INSTANTIATE_TEST_SUITE_P(
    Modal, TerminationModalTest,
    ::testing::Values(
        ModalCase{"DialogOpenAtTheSignal",
                  [] {
                    QDialog dialog;
                    return EndsByItself(dialog, true);
                  }},
        ModalCase{"BoxWithoutEscapeOpenAtTheSignal",
                  [] {
                    QMessageBox box(QMessageBox::Information, QStringLiteral("Sorvel"),
                                    QStringLiteral("取り込みは正常終了しました。"), QMessageBox::NoButton);
                    box.addButton(QMessageBox::Abort);
                    box.addButton(QMessageBox::Retry);
                    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
                    return EndsByItself(box, true);
                  }},
        ModalCase{"DialogShownAfterTheSignal",
                  [] {
                    ::raise(SIGTERM);
                    QDialog dialog;
                    return SignalTakenIn() && EndsByItself(dialog, false);
                  }},
        ModalCase{"MenuOpenAtTheSignal",
                  [] {
                    QMenu menu;
                    menu.addAction(QStringLiteral("開く"));
                    bool held = false;
                    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
                    QTimer::singleShot(kHeldMs, &menu, [&] {
                      held = true;
                      menu.close();
                    });
                    menu.exec(QPoint(10, 10));
                    return !held;
                  }},
        ModalCase{"QuestionAskedAfterTheSignal",
                  [] {
                    ::raise(SIGTERM);
                    if (!SignalTakenIn()) return false;
                    // Answered No, unshown.
                    return CenterMessageBox(nullptr, QStringLiteral("取り込みを中断してよろしいですか。"), 292,
                                            QStringLiteral("Sorvel")) == kIdNo;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
