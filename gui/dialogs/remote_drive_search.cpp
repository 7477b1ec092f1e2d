#include "gui/dialogs/remote_drive_search.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "gui/dialogs/drive_panel.h"
#include "gui/foundation/application_setting.h"
#include "gui/foundation/network_module.h"
#include "gui/model/public_enumerations.h"
#include "gui/model/remote_link_text.h"
#include "gui/model/trelin.h"

namespace sorvel {

namespace {

const QString kSearching = QStringLiteral("遠隔ドライヴを検索しています。");
const QString kCancelling = QStringLiteral("遠隔ドライヴの検索を中止しています。");
// Engines opening drives at once: below a daemon's connection limit.
constexpr size_t kProbeThreads = 4;
// How often the window is drawn while the search waits.
constexpr auto kLook = std::chrono::milliseconds(20);

// What the workers and the window share while a search runs.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  size_t done = 0;     // opens done (or left out)
  size_t workers = 0;  // workers ended
  QString asking;   // "host:port" asked last
  std::atomic<bool> cancel{false};
};

// The waits of one search on the window's thread: the window is drawn, the
// box shows once the search has taken `show_after_ms`, and from then on it
// takes the user's input (it is modal: the rest of the program takes none).
class SearchWindow {
 public:
  SearchWindow(QWidget* owner, int show_after_ms, Progress& progress)
      : owner_(owner), show_after_ms_(show_after_ms), progress_(progress) {
    clock_.start();
  }
  ~SearchWindow() {
    if (form_) QApplication::restoreOverrideCursor();
  }
  SearchWindow(const SearchWindow&) = delete;
  SearchWindow& operator=(const SearchWindow&) = delete;

  // Waits until `finished` holds (asked under the progress lock).
  void Wait(const std::function<bool()>& finished, int total) {
    for (;;) {
      QString host;
      size_t done = 0;
      {
        std::unique_lock<std::mutex> lock(progress_.mutex);
        if (progress_.changed.wait_for(lock, kLook, finished)) return;
        host = progress_.asking;
        done = progress_.done;
      }
      Pump(host, static_cast<int>(done), total);
    }
  }

 private:
  void Pump(const QString& host, int done, int total) {
    if (!form_ && clock_.elapsed() >= show_after_ms_) {
      form_ = std::make_unique<RemoteDriveSearchForm>(owner_);
      if (owner_ != nullptr && !owner_->windowTitle().isEmpty()) form_->setWindowTitle(owner_->windowTitle());
      form_->setWindowModality(Qt::ApplicationModal);
      // The normal pointer over the box, whose button takes clicks.
      QApplication::setOverrideCursor(Qt::ArrowCursor);
      form_->show();
    }
    if (form_) {
      form_->ShowProgress(host, done, total);
      if (form_->cancelled()) progress_.cancel = true;
    }
    QCoreApplication::processEvents(form_ ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }

  QWidget* owner_;
  const int show_after_ms_;
  Progress& progress_;
  QElapsedTimer clock_;
  std::unique_ptr<RemoteDriveSearchForm> form_;
};

}  // namespace

RemoteDriveSearchForm::RemoteDriveSearchForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("RemoteDriveSearchForm"));
  setWindowTitle(QStringLiteral("遠隔ドライヴの検索"));
  lblMessage_ = new QLabel(kSearching, this);
  lblMessage_->setObjectName(QStringLiteral("lblMessage"));
  lblHost_ = new QLabel(this);
  lblHost_->setObjectName(QStringLiteral("lblHost"));
  prgSearch_ = new QProgressBar(this);
  prgSearch_->setObjectName(QStringLiteral("prgSearch"));
  prgSearch_->setRange(0, 0);  // busy until the hosts are known
  prgSearch_->setTextVisible(false);
  cmdCancel_ = new QPushButton(QStringLiteral("中止(&C)"), this);
  cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel_->setDefault(true);
  connect(cmdCancel_, &QPushButton::clicked, this, &RemoteDriveSearchForm::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblMessage_);
  layout->addWidget(lblHost_);
  layout->addWidget(prgSearch_);
  layout->addLayout(buttons);
  setMinimumWidth(360);
}

void RemoteDriveSearchForm::ShowProgress(const QString& host, int done, int total) {
  if (lblHost_->text() != host) lblHost_->setText(host);
  if (total <= 0) return;
  if (prgSearch_->maximum() != total) prgSearch_->setRange(0, total);
  prgSearch_->setValue(done);
}

void RemoteDriveSearchForm::reject() {
  if (cancelled_) return;
  cancelled_ = true;
  lblMessage_->setText(kCancelling);
  cmdCancel_->setEnabled(false);
}

namespace {

// What the drives of some hosts gave.
struct HostsAsked {
  std::vector<RemoteDriveFound> drives;  // opened or in use, in the order of the hosts and their letters
  QStringList problems;                  // the first link problem of each host that had one
};

// Opens every drive letter of each of `hosts` (at `port`) with `probes` on
// workers of their own, while `window` waits; a host whose link fails is
// asked for no further letter.
HostsAsked AskHosts(const std::vector<QString>& hosts, int32_t port, std::vector<std::unique_ptr<Trelin>>& probes,
                    SearchWindow& window, Progress& progress) {
  auto cancelled = [&progress] { return progress.cancel.load(); };
  std::vector<RemoteDriveFound> drives;
  std::vector<QString> services;  // "host:port" of each host
  for (const QString& host : hosts) {
    services.push_back(host + QLatin1Char(':') + QString::number(port));
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
      RemoteDriveFound drive;
      drive.letter = QChar(c);
      drive.host = host;
      drive.path = RemoteDevicePath(host, port, drive.letter);
      drives.push_back(std::move(drive));
    }
  }
  // One element per worker write, no shared bits.
  std::vector<char> opened(drives.size(), 0);
  std::vector<char> in_use(drives.size(), 0);
  std::vector<QString> problems(services.size());  // the first of each host
  {
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress.done = 0;
    progress.workers = 0;
  }

  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < std::min(probes.size(), drives.size()); ++w) {
    workers.emplace_back([&, engine = probes[w].get()] {
      for (size_t i = next++; i < drives.size() && !cancelled(); i = next++) {
        RemoteDriveFound& drive = drives[i];
        const size_t host = i / 26;
        bool skip;
        {
          std::lock_guard<std::mutex> lock(progress.mutex);
          skip = !problems[host].isEmpty();
          if (!skip) progress.asking = services[host];
        }
        if (!skip) {
          if (engine->OpenDeviceEx(drive.path)) {
            drive.reads = engine->IsReadSupport(MFT_CDFAMILY) || engine->IsReadSupport(MFT_DVDFAMILY);
            drive.writes = engine->IsWriteSupport(MFT_CDFAMILY) || engine->IsWriteSupport(MFT_DVDFAMILY);
            drive.name = engine->GetDeviceName(DNC_VENDORNAME);
            engine->CloseDevice();
            opened[i] = 1;
          } else {
            QString path;
            const int32_t code = engine->GetLinkError(&path);
            if (code == RLC_DRIVEINUSE) {
              in_use[i] = 1;
            } else if (IsHostLinkError(code) && !cancelled()) {
              std::lock_guard<std::mutex> lock(progress.mutex);
              if (problems[host].isEmpty()) problems[host] = RemoteLinkText(code, path);
            }
          }
        }
        std::lock_guard<std::mutex> lock(progress.mutex);
        ++progress.done;
        progress.changed.notify_all();
      }
      std::lock_guard<std::mutex> lock(progress.mutex);
      ++progress.workers;
      progress.changed.notify_all();
    });
  }
  window.Wait([&] { return progress.workers == workers.size(); }, static_cast<int>(drives.size()));
  for (std::thread& worker : workers) worker.join();

  HostsAsked asked;
  for (size_t i = 0; i < drives.size(); ++i) {
    if (!opened[i] && !in_use[i]) continue;
    drives[i].in_use = in_use[i] != 0;
    asked.drives.push_back(std::move(drives[i]));
  }
  for (const QString& problem : problems) {
    if (!problem.isEmpty()) asked.problems << problem;
  }
  return asked;
}

}  // namespace

RemoteDriveSearchResult SearchRemoteDrives(QWidget* owner, std::unique_ptr<Trelin> probe, int show_after_ms) {
  RemoteDriveSearchResult result;
  Progress progress;
  SearchWindow window(owner, show_after_ms, progress);
  // A waiting open of the probes is given up once the user cancels.
  auto cancelled = [&progress] { return progress.cancel.load(); };

  // Discovery, on a worker; the settings are read here.
  const List<QString> discovered = FindRemoteServers([&](const QString& targets, int32_t port, int32_t timeout_ms) {
    QString answer;
    bool finished = false;
    std::thread discovery([&] {
      QString found = probe->GetRemoteHosts(targets, port, timeout_ms);
      std::lock_guard<std::mutex> lock(progress.mutex);
      answer = std::move(found);
      finished = true;
      progress.changed.notify_all();
    });
    window.Wait([&] { return finished; }, 0);
    discovery.join();
    return answer;
  });
  const int32_t port = Settings() != nullptr ? Settings()->RemotePort() : kDefaultRemotePort;
  // The configured hosts that did not answer discovery: asked only when the
  // others gave no drive, so that what is wrong with them can be told.
  List<QString> configured;
  for (const QString& address : GetRemoteIPList()) {
    if (IsDottedAddress(address) && discovered.FindData(address) == 0 && configured.FindData(address) == 0) {
      configured.AddNew(address);
    }
  }
  RemoveOwnAddresses(configured);
  if (cancelled() || (discovered.Count() == 0 && configured.Count() == 0)) {
    result.cancelled = cancelled();
    return result;
  }

  // The engines are made here: a missing engine is told on this thread.
  std::vector<std::unique_ptr<Trelin>> probes;
  probes.push_back(std::move(probe));
  while (probes.size() < kProbeThreads) probes.push_back(std::make_unique<Trelin>());
  for (auto& engine : probes) engine->SetWaitHandler(cancelled);
  for (const List<QString>* hosts : std::initializer_list<const List<QString>*>{&discovered, &configured}) {
    if (!result.drives.empty() || cancelled()) break;
    HostsAsked asked = AskHosts(std::vector<QString>(hosts->begin(), hosts->end()), port, probes, window, progress);
    result.drives = std::move(asked.drives);
    result.problems << asked.problems;
  }
  for (auto& engine : probes) engine->SetWaitHandler({});

  result.cancelled = cancelled();
  if (result.cancelled) {
    result.drives.clear();
    result.problems.clear();
  }
  return result;
}

}  // namespace sorvel
