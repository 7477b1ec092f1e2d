#include "gui/foundation/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "gui/foundation/live_outputs.h"

namespace sorvel {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's end of the pipe into the loop.
int g_signal_pipe = -1;
// Whether a signal came already: the next one ends the program at once.
// Taken by one exchange: the handler's mask keeps two signals apart on one
// thread only, and two signals close together (a second Ctrl+C, a logout's
// SIGHUP and SIGTERM) may be handled on two threads at once, where a test
// and a mark apart let both be taken as the first, and the program then
// waited for its job's end.
std::atomic<int> g_signalled{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void RestoreDefault(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

void OnSignal(int signal_number) {
  const int saved = errno;
  if (g_signalled.exchange(1) != 0) {
    // The program ends before its jobs removed their files: what their
    // output sets made goes here, but for a set that commits.
    RemoveLiveOutputs();
    // Delivered once this handler returns (the signal is blocked in it).
    RestoreDefault(signal_number);
    ::raise(signal_number);
  } else {
    const char byte = static_cast<char>(signal_number);
    if (g_signal_pipe >= 0) (void)!::write(g_signal_pipe, &byte, 1);
  }
  errno = saved;
}

// Whether `widget` is a window whose own loop waits for the user: a modal
// dialog (a message box, a file dialog, a form shown by exec) or a popup.
bool WaitsForTheUser(const QWidget* widget) {
  if (!widget->isWindow()) return false;
  if (widget->windowType() == Qt::Popup) return true;
  return qobject_cast<const QDialog*>(widget) != nullptr && widget->isModal();
}

// Closes `window` as Escape would: a dialog is rejected (one running a job
// refuses), a popup closed. Its loop returns once the GUI thread gets back
// to it.
void CloseAsEscape(QWidget* window) {
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->reject();
  } else {
    window->close();
  }
}

}  // namespace

Termination& Termination::Instance() {
  static Termination* instance = new Termination;
  return *instance;
}

void Termination::Install() {
  int fds[2];
  if (g_signal_pipe >= 0 || ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  g_signal_pipe = fds[1];
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
    char bytes[16];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n > 0) Receive(bytes[0]);
  });
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // On one thread, one handler at a time.
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kSignals) {
    // One ignored by whoever started the program (nohup ignores SIGHUP) stays ignored.
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void Termination::SetBeforeEnd(std::function<void()> before_end) { before_end_ = std::move(before_end); }

void Termination::SetEndForTesting(std::function<void(int)> end) {
  end_for_testing_ = std::move(end);
  received_ = 0;
  g_signalled = 0;
}

void Termination::Receive(int signal_number) {
  if (received_ != 0) return;
  received_ = signal_number;
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.empty()) EndProgram();
    // A stop may end a job's scope: the list is walked as it was.
    const std::vector<JobScope*> running = jobs_;
    for (JobScope* job : running) {
      if (std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end() && job->stop_) job->stop_();
    }
  }
  // A box or dialog open over a job (its question, its outcome, a prompt for
  // a disc) would hold the job's end until the user answered.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && WaitsForTheUser(window)) CloseAsEscape(window);
  }
}

bool Termination::eventFilter(QObject* watched, QEvent* event) {
  // After a signal, a box or dialog shown is closed once its loop runs.
  if (event->type() == QEvent::Show && received_ != 0 && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (WaitsForTheUser(widget)) {
      QPointer<QWidget> guarded(widget);
      QMetaObject::invokeMethod(
          this, [guarded] { if (guarded && guarded->isVisible()) CloseAsEscape(guarded); }, Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(watched, event);
}

void Termination::EndProgram() {
  // Ends once, when a signal came (a scope closed meanwhile may ask again).
  if (received_ == 0) return;
  {
    const std::lock_guard lock(mutex_);
    if (!jobs_.empty()) return;
  }
  if (before_end_) before_end_();
  if (end_for_testing_) {
    const int signal_number = received_.exchange(0);
    g_signalled = 0;
    end_for_testing_(signal_number);
    return;
  }
  RestoreDefault(received_);
  ::raise(received_);
  std::_Exit(128 + received_);
}

Termination::JobScope::JobScope(std::function<void()> stop) : stop_(std::move(stop)) {
  Termination& termination = Instance();
  const std::lock_guard lock(termination.mutex_);
  termination.jobs_.push_back(this);
}

Termination::JobScope::~JobScope() {
  Termination& termination = Instance();
  bool last = false;
  {
    const std::lock_guard lock(termination.mutex_);
    std::erase(termination.jobs_, this);
    last = termination.received_ != 0 && termination.jobs_.empty();
  }
  if (!last) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    termination.EndProgram();
  } else {
    QMetaObject::invokeMethod(app, [&termination] { termination.EndProgram(); }, Qt::QueuedConnection);
  }
}

}  // namespace sorvel
