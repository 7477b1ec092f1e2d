#include "gui/foundation/message_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace sorvel {
namespace {

std::function<void()>& Installed() {
  static std::function<void()> pump;
  return pump;
}

}  // namespace

void PumpMessages() {
  // A job running off the GUI thread (an automation burn on its worker) has
  // no window to keep alive, and must not run the GUI thread's events.
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) return;
  if (Installed()) {
    Installed()();
    return;
  }
  // A job calls this after every sector, tens of thousands of times a second;
  // the window system needs a turn only every few milliseconds to stay
  // responsive, so turns closer together than that are skipped.
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last;
  const Clock::time_point now = Clock::now();
  if (now - last < std::chrono::milliseconds(4)) return;
  last = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RunBesideWindow(const std::function<void()>& work, const std::function<void()>& slow, int slow_ms) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      finished.notify_one();
    });
  } catch (const std::system_error&) {
    work();  // no thread to be had
    return;
  }
  QElapsedTimer elapsed;
  elapsed.start();
  bool told = !slow;
  std::unique_lock<std::mutex> lock(mutex);
  while (!finished.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; })) {
    lock.unlock();
    if (!told && elapsed.elapsed() >= slow_ms) {
      told = true;
      slow();
    }
    PumpMessages();
    lock.lock();
  }
  lock.unlock();
  worker.join();
}

std::function<void()> InstallMessagePump(std::function<void()> pump) {
  std::function<void()> previous = std::move(Installed());
  Installed() = std::move(pump);
  return previous;
}

}  // namespace sorvel
