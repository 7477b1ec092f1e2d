/*
 * Implements one side of a copy dialog: a group box that lists local CD-ROM letters or remote
 * drives, opens the chosen one as a shared Trelin device, and shows its readiness and offered
 * speeds. A 500 ms timer polls the open device and reopens a lost one. Rebuilding the list,
 * opening, polling and the job hooks all act on the shared device_ and on busy_, which keeps the
 * poll off while the list is rebuilt. The combo item data tells drives apart: zero or more is a
 * local drive number, and a negative value -n is the n-th path in remote_paths_. Load must come
 * before use, and Unload saves the choice and closes the device.
 */
#include "gui/dialogs/drive_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "gui/dialogs/dialog_settings.h"
#include "gui/dialogs/hourglass.h"
#include "gui/dialogs/property_parameter_forms.h"
#include "gui/dialogs/remote_drive_search.h"
#include "gui/foundation/application_setting.h"
#include "gui/foundation/dialog_module.h"
#include "gui/foundation/disk_module.h"
#include "gui/model/public_enumerations.h"
#include "gui/model/remote_link_text.h"
#include "gui/model/trelin.h"

namespace sorvel {
namespace {

// Texts shown in the status line and in message boxes when there is no device, no ready medium or
// no remote drive.
const QString kNoDevice = QStringLiteral("未接続または他のプロセスで使用中");
const QString kNotReady = QStringLiteral("準備が出来ていません");
const QString kNoRemoteDrive = QStringLiteral("現在利用可能な遠隔ドライヴは存在しません。");
const QString kDeviceUnavailable = QStringLiteral("指定されているデバイスは、現在利用できない状態になっています。");
// In place of the vendor and product of a remote drive that another connection holds.
const QString kInUse = QStringLiteral("他の接続で使用中");
// Poll period in milliseconds for the status timer.
constexpr int kStatusInterval = 500;
// How long a command the panel sends of its own (the status poll, the speed
// before a job) waits for a remote drive's answer before it is given up: the
// window does not run meanwhile, and a daemon that went silent (stopped, its
// machine gone from the network) would hold it for the command's whole time-out.
constexpr qint64 kPanelWaitMs = 5000;
// How long the poll waits before it opens again a drive whose open failed on
// the host's link (no service, unreachable, silent): such an open may hold
// the window for seconds.
constexpr qint64 kOpenPauseMs = 5000;

// `run` with the remote waits of `device` bounded by kPanelWaitMs, unless a
// job watches them already.
template <typename Run>
auto WithBoundedWait(Trelin& device, Run run) {
  // A job's own handler already decides when to give up, so it is left in place rather than
  // replaced and then cleared.
  if (device.wait_handler()) return run();
  QElapsedTimer waited;
  waited.start();
  // The handler captures the local timer by reference, so it is removed before returning; it must
  // never be left behind to outlive `waited`.
  device.SetWaitHandler([&waited] { return waited.elapsed() >= kPanelWaitMs; });
  const auto result = run();
  device.SetWaitHandler({});
  return result;
}
constexpr int kStyleExclamation = 48;
constexpr int kStyleCritical = 16;

}  // namespace

// Packs the speed into the low 16 bits and the CAV flag into all of the high 16 bits. Example:
// speed 1200 with CAV gives 0xFFFF04B0, a negative int32; without CAV it gives 1200.
int32_t SpeedItemData(int32_t speed, bool cav) {
  return static_cast<int32_t>(static_cast<uint32_t>(cav ? 0xFFFF0000u : 0u) | (static_cast<uint32_t>(speed) & 0xFFFFu));
}

// The 1x rate, in the same unit as the drive's speeds. A zero for an unknown family tells
// FillSpeedList to offer Full Speed only.
double OneXRate(int32_t media_family) {
  switch (media_family) {
    case MFT_CDFAMILY: return 176.4;
    case MFT_DVDFAMILY: return 1385.0;
    case MFT_BDFAMILY:
    case MFT_HDDVDFAMILY: return 4500.0;
    default: return 0.0;
  }
}

// Example: speed 7056 at rate 176.4 gives "40.0", trimmed to "40", so the text is "40x
// [7056KiB/s]". With speed 2000 it gives "11.3x [2000KiB/s]", which keeps its decimal.
QString SpeedText(int32_t speed, double one_x_rate) {
  QString times = QString::number(one_x_rate > 0 ? speed / one_x_rate : 0.0, 'f', 1);
  times.remove(QStringLiteral(".0"));
  return times + QStringLiteral("x [") + QString::number(speed) + QStringLiteral("KiB/s]");
}

// Example: host "pc", port 1234, letter E give \\pc:1234\E: with two leading backslashes.
QString RemoteDevicePath(const QString& host, int32_t port, QChar letter) {
  return QStringLiteral("\\\\") + host + QLatin1Char(':') + QString::number(port) + QLatin1Char('\\') + letter +
         QLatin1Char(':');
}

DrivePanel::DrivePanel(DriveSide side, const QString& form_name, QWidget* parent)
    : QGroupBox(parent), side_(side), form_name_(form_name) {
  BuildControls();
}

// The timer stops first so no poll runs against a device that is being closed.
DrivePanel::~DrivePanel() {
  timer_->stop();
  if (device_) device_->CloseDevice();
}

// Object names are built per side, and several of them later serve as settings keys for the chosen
// drive and speeds.
void DrivePanel::BuildControls() {
  const bool read = side_ == DriveSide::kRead;
  setObjectName(read ? QStringLiteral("fraSend") : QStringLiteral("fraRecv"));
  setTitle(read ? QStringLiteral("読み込み装置(&D)") : QStringLiteral("書き込み装置(&D)"));

  drive_combo_ = new QComboBox(this);
  drive_combo_->setObjectName(read ? QStringLiteral("cboReadDrive") : QStringLiteral("cboWriteDrive"));
  drive_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  drive_combo_->setMinimumContentsLength(24);
  network_box_ = new QCheckBox(QStringLiteral("ネットワークデバイス"), this);
  network_box_->setObjectName(read ? QStringLiteral("chkReadNetwork") : QStringLiteral("chkWriteNetwork"));
  const QString eject_name = read ? QStringLiteral("cmdReadDriveEject") : QStringLiteral("cmdWriteDriveEject");
  eject_buttons_[0] = new QPushButton(QStringLiteral("排出"), this);
  eject_buttons_[0]->setObjectName(eject_name + QStringLiteral("_0"));
  eject_buttons_[1] = new QPushButton(QStringLiteral("挿入"), this);
  eject_buttons_[1]->setObjectName(eject_name + QStringLiteral("_1"));
  setting_button_ = new QPushButton(QStringLiteral("設定"), this);
  setting_button_->setObjectName(read ? QStringLiteral("cmdReadSetting") : QStringLiteral("cmdWriteSetting"));
  speed_combo_ = new QComboBox(this);
  speed_combo_->setObjectName(read ? QStringLiteral("cboReadSpeed") : QStringLiteral("cboWriteSpeed"));
  speed_combo_->setMinimumContentsLength(16);
  status_label_ = new QLabel(kNoDevice, this);
  status_label_->setObjectName(read ? QStringLiteral("lblSendDriveStatus") : QStringLiteral("lblRecvDriveStatus"));
  timer_ = new QTimer(this);
  timer_->setObjectName(read ? QStringLiteral("tmrSendDevice") : QStringLiteral("tmrRecvDevice"));
  timer_->setInterval(kStatusInterval);

  auto* grid = new QGridLayout(this);
  grid->addWidget(drive_combo_, 0, 0, 1, 4);
  grid->addWidget(network_box_, 0, 4);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {eject_buttons_[0], eject_buttons_[1], setting_button_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  grid->addLayout(buttons, 1, 0, 1, 2);
  grid->addWidget(speed_combo_, 1, 2, 1, 3);
  grid->addWidget(status_label_, 2, 0, 1, 5);
  grid->setColumnStretch(3, 1);

  // When routed_ is set, clicks only emit signals, and the listener rebuilds or opens instead of
  // the panel.
  connect(network_box_, &QCheckBox::clicked, this, [this] {
    emit NetworkClicked();
    if (!routed_) RebuildDriveList();
  });
  connect(drive_combo_, &QComboBox::activated, this, [this] {
    emit DriveActivated();
    if (!routed_) OpenChosenDrive();
  });
  connect(speed_combo_, &QComboBox::activated, this, [this] { RememberSpeed(); });
  connect(eject_buttons_[0], &QPushButton::clicked, this, [this] { EjectOrLoad(0); });
  connect(eject_buttons_[1], &QPushButton::clicked, this, [this] { EjectOrLoad(1); });
  connect(setting_button_, &QPushButton::clicked, this, [this] { ShowParameters(); });
  // While the list is rebuilt (the window runs as remote drives are probed)
  // there is no device for a while: the status line keeps what it showed.
  connect(timer_, &QTimer::timeout, this, [this] {
    if (!busy_) Poll();
  });

  {
    // Blocked so that the first item does not count as a user choice.
    QSignalBlocker block(speed_combo_);
    speed_combo_->addItem(QStringLiteral("Full Speed"), 0);
  }
  // The status starts red, matching the no-device text; RefreshDriveStatus switches it to the
  // normal colour once a device is open.
  QPalette palette = status_label_->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
  status_label_->setPalette(palette);
  timer_->start();
}

QString DrivePanel::Caption() const { return window() != nullptr ? window()->windowTitle() : QString(); }

bool DrivePanel::Supports(Trelin& probe) const {
  // A read panel needs CD or DVD read support, and a write panel needs CD or DVD write support.
  if (side_ == DriveSide::kRead) return probe.IsReadSupport(MFT_CDFAMILY) || probe.IsReadSupport(MFT_DVDFAMILY);
  return probe.IsWriteSupport(MFT_CDFAMILY) || probe.IsWriteSupport(MFT_DVDFAMILY);
}

bool DrivePanel::AddProbedDrive(Trelin& probe, QChar letter, const QString& host, const QString& remote_path) {
  if (!Supports(probe)) return false;
  // Supports has already checked this side, so both flags are passed as true.
  return AddProbedDrive(true, true, probe.GetDeviceName(DNC_VENDORNAME), letter, host, remote_path);
}

bool DrivePanel::AddProbedDrive(bool reads, bool writes, const QString& name, QChar letter, const QString& host,
                                const QString& remote_path) {
  // Returns false when this side cannot use the drive, or when AddNew refuses a remote path. The
  // entry is then not added.
  if (!(side_ == DriveSide::kRead ? reads : writes)) return false;
  QSignalBlocker block(drive_combo_);
  if (remote_path.isEmpty()) {
    // A local entry stores its drive number, A=0 through Z=25. A remote entry stores minus the
    // 1-based count of stored paths, which RemotePathAt turns back into the path.
    drive_combo_->addItem(QLatin1Char('(') + letter + QStringLiteral(":) ") + name, letter.unicode() - u'A');
  } else {
    if (!remote_paths_.AddNew(remote_path)) return false;
    drive_combo_->addItem(QStringLiteral("(\\\\") + host + QLatin1Char('\\') + letter + QStringLiteral(":) ") + name,
                          -remote_paths_.Count());
  }
  return true;
}

// Sorts the panels by their network box. Every CD-ROM letter that opens is offered to each local
// panel, and a single remote search, shown over the first remote panel's window, is offered to
// each remote panel. New entries are appended after the existing ones.
DrivePanel::ListOutcome DrivePanel::ListDrives(const QList<DrivePanel*>& sides) {
  QList<DrivePanel*> local;
  QList<DrivePanel*> remote;
  for (DrivePanel* side : sides) {
    side->ClearRemotePaths();
    (side->network_box_->isChecked() ? remote : local).append(side);
  }
  auto probe = std::make_unique<Trelin>();
  if (!local.isEmpty()) {
    for (char16_t c = u'A'; c <= u'Z'; ++c) {
      const QChar letter(c);
      if (GetPathDriveType(QString(letter) + QStringLiteral(":\\")) != kDriveCdRom) continue;
      // Letters that are not CD-ROM, or that fail to open, are skipped without a message.
      if (!probe->OpenDevice(c - u'A')) continue;
      for (DrivePanel* side : local) side->AddProbedDrive(*probe, letter);
      probe->CloseDevice();
    }
  }
  ListOutcome outcome;
  if (!remote.isEmpty()) {
    const RemoteDriveSearchResult found = SearchRemoteDrives(remote.first()->window(), std::move(probe));
    outcome.problems = found.problems;
    outcome.cancelled = found.cancelled;
    for (const RemoteDriveFound& drive : found.drives) {
      for (DrivePanel* side : remote) {
        // A drive in use is offered on every side: what it can do is not known.
        side->AddProbedDrive(drive.reads || drive.in_use, drive.writes || drive.in_use,
                             drive.in_use ? kInUse : drive.name, drive.letter, drive.host, drive.path);
      }
    }
  }
  return outcome;
}

QString DrivePanel::NoRemoteDriveText(const QStringList& problems) {
  // The problems, if any, follow the base text one per line.
  return problems.isEmpty() ? kNoRemoteDrive : kNoRemoteDrive + QLatin1Char('\n') + problems.join(QLatin1Char('\n'));
}

void DrivePanel::RebuildDriveList() {
  // busy_ stops re-entry and also keeps the timer's poll away while the device is gone.
  if (busy_) return;
  busy_ = true;
  std::optional<HourglassCursor> wait(std::in_place);
  if (device_) {
    // The hook runs before the close so that listeners can still reach the device.
    if (hooks_.device_closing) hooks_.device_closing();
    device_->CloseDevice();
    device_.reset();
  }
  const int old_count = drive_combo_->count();
  const QString old_text = drive_combo_->currentText();
  const ListOutcome outcome = ListDrives({this});

  // ListDrives only appends, so a count that did not grow means no remote drive was added.
  if (network_box_->isChecked() && drive_combo_->count() <= old_count) {
    // Nothing remote, or the search cancelled: the old list stays and its
    // drive is opened again.
    OpenChosenDrive();
    // The wait cursor is dropped before the message box so the box shows the normal pointer.
    wait.reset();  // the normal pointer over the message
    if (!outcome.cancelled) CenterMessageBox(window(), NoRemoteDriveText(outcome.problems), kStyleExclamation, Caption());
    network_box_->setChecked(false);
  } else {
    // Removes the old entries, which sit ahead of the new ones. The drive is opened only if an
    // entry is selected afterwards; otherwise the status shows no device.
    if (DropOldItems(old_count, keep_drive_text_ ? old_text : QString())) {
      OpenChosenDrive();
    } else {
      RefreshDriveStatus();
    }
    // Drives were found, but not every host could be asked for all of its own.
    wait.reset();
    if (!outcome.problems.isEmpty()) {
      CenterMessageBox(window(), outcome.problems.join(QLatin1Char('\n')), kStyleExclamation, Caption());
    }
  }
  busy_ = false;
}

bool DrivePanel::DropOldItems(int old_count, const QString& text) {
  QSignalBlocker block(drive_combo_);
  // Removes from the highest index down so the lower indices stay valid. Example: with 3 old and 5
  // in all, items 2, 1 and 0 go, leaving the 2 new ones. The min guards against a list shorter
  // than old_count.
  for (int i = std::min(old_count, drive_combo_->count()) - 1; i >= 0; --i) drive_combo_->removeItem(i);
  // An empty text skips the search, so the first entry is chosen, or none if the list is empty.
  const int kept = text.isEmpty() ? -1 : drive_combo_->findText(text, Qt::MatchExactly);
  drive_combo_->setCurrentIndex(kept >= 0 ? kept : (drive_combo_->count() > 0 ? 0 : -1));
  return drive_combo_->currentIndex() >= 0;
}

QString DrivePanel::RemotePathAt(int index) const {
  // A negative index, or local data of zero or more, yields an empty path.
  const int32_t data = index >= 0 ? drive_combo_->itemData(index).toInt() : 0;
  return data < 0 ? remote_paths_.Item(-data).value_or(QString()) : QString();
}

void DrivePanel::RelabelRemoteEntry(const QString& path, const QString& name) {
  const int number = remote_paths_.FindData(path);
  const int index = number > 0 ? drive_combo_->findData(-number) : -1;
  if (index < 0) return;
  const QString text = drive_combo_->itemText(index);
  // Keeps the prefix through ") " and replaces the name. Example: "(\\pc\E:) Old" with "New"
  // becomes "(\\pc\E:) New".
  const QString label = text.left(text.indexOf(QStringLiteral(") ")) + 2) + name;
  if (label != text) drive_combo_->setItemText(index, label);
}

// Remote numbers differ from panel to panel, so the entries are matched by path and not by item
// data. Only entries that both panels list are relabeled.
void DrivePanel::TakeRemoteLabels(const DrivePanel& other) {
  for (int i = 0; i < other.drive_combo_->count(); ++i) {
    const QString path = other.RemotePathAt(i);
    const int number = path.isEmpty() ? 0 : remote_paths_.FindData(path);
    const int index = number > 0 ? drive_combo_->findData(-number) : -1;
    if (index >= 0 && drive_combo_->itemText(index) != other.drive_combo_->itemText(i)) {
      drive_combo_->setItemText(index, other.drive_combo_->itemText(i));
    }
  }
}

std::shared_ptr<Trelin> DrivePanel::OpenSelected() {
  // The previous failure text and open pause are cleared on every attempt, so only the latest
  // result stays.
  open_failure_.clear();
  open_pause_.invalidate();
  const int index = drive_combo_->currentIndex();
  if (index < 0) return nullptr;
  const int32_t data = drive_combo_->itemData(index).toInt();
  auto device = std::make_shared<Trelin>();
  if (data >= 0) return device->OpenDevice(data) ? device : nullptr;
  const QString path = RemotePathAt(index);
  if (path.isEmpty()) return nullptr;
  if (WithBoundedWait(*device, [&] { return device->OpenDeviceEx(path); })) {
    // A successful open replaces any earlier label, such as the in-use text, with the vendor name.
    RelabelRemoteEntry(path, device->GetDeviceName(DNC_VENDORNAME));
    return device;
  }
  const int32_t code = device->GetLinkError();
  open_failure_ = RemoteLinkText(code, path);
  if (code == RLC_DRIVEINUSE) RelabelRemoteEntry(path, kInUse);
  // A failure on the host's link starts the pause that makes the poll skip reopening for
  // kOpenPauseMs.
  if (IsHostLinkError(code)) open_pause_.start();
  return nullptr;
}

void DrivePanel::SetDevice(std::shared_ptr<Trelin> device, bool close_old) {
  // An old device is closed only when asked to, and never when it is the same object as the new
  // one.
  if (device_ && close_old && device_ != device) device_->CloseDevice();
  device_ = std::move(device);
}

// Hook order: device_closing before the close, drive_opening before the open, then device_opened,
// which runs even when the open failed, then the status refresh, then drive_changed.
void DrivePanel::OpenChosenDrive() {
  HourglassCursor wait;
  if (device_) {
    if (hooks_.device_closing) hooks_.device_closing();
    SetDevice(nullptr, true);
  }
  if (drive_combo_->currentIndex() >= 0) {
    if (hooks_.drive_opening) hooks_.drive_opening();
    device_ = OpenSelected();
  }
  if (hooks_.device_opened) hooks_.device_opened();
  RefreshDriveStatus();
  if (hooks_.drive_changed) hooks_.drive_changed();
}

void DrivePanel::Poll() {
  // When there is no device, a successful reopen has already refreshed the status; a failed or
  // paused one falls through to show no device.
  if (!device_ && OpenAgain(false)) return;  // opened: its status is shown
  RefreshDriveStatus();
}

bool DrivePanel::OpenForPress() { return OpenAgain(true); }

// pressed comes from a button. It shows a wait cursor and a failure message, and it ignores the
// open pause that the timer's poll respects.
bool DrivePanel::OpenAgain(bool pressed) {
  if (device_) return true;
  if (drive_combo_->currentIndex() < 0) return false;
  if (!pressed && open_pause_.isValid() && !open_pause_.hasExpired(kOpenPauseMs)) return false;
  std::shared_ptr<Trelin> device;
  {
    std::optional<HourglassCursor> wait;
    if (pressed) wait.emplace();
    // open_chosen_, when set, replaces OpenSelected for the open.
    device = open_chosen_ ? open_chosen_() : OpenSelected();
  }
  if (!device) {
    if (pressed) {
      // Falls back to the general text when the open left no failure text, for example for a local
      // drive or a replacement opener.
      CenterMessageBox(window(), open_failure_.isEmpty() ? kDeviceUnavailable : open_failure_, kStyleCritical,
                       Caption());
    }
    return false;
  }
  device_ = std::move(device);
  if (hooks_.device_opened) hooks_.device_opened();
  RefreshDriveStatus();
  if (hooks_.drive_changed) hooks_.drive_changed();
  return true;
}

void DrivePanel::RefreshDriveStatus() {
  QString text;
  bool ready = false;
  QPalette palette = status_label_->palette();
  if (!device_) {
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    text = kNoDevice;
  } else {
    palette.setColor(QPalette::WindowText, QApplication::palette(status_label_).color(QPalette::WindowText));
    // The readiness query is bounded by kPanelWaitMs, so a silent remote drive cannot hold the
    // window for its full time-out.
    ready = WithBoundedWait(*device_, [this] { return device_->IsReady(); });
    text = ready ? QStringLiteral("覚悟完了 (") + Trelin::GetMediaTypeName(device_->GetMediaType()) + QLatin1Char(')')
                 : kNotReady;
  }
  status_label_->setPalette(palette);
  if (status_label_->text() != text) status_label_->setText(text);

  // The key joins the status text with either the full device name or the combo text. The speed
  // list is refilled only when the key changes or the list is empty, so a poll does not query
  // speeds again or reset the user's choice.
  QString key = text;
  if (key_from_device_name_) {
    if (device_) key += device_->GetDeviceName(DNC_ALL);
    // The key is also published on the label as its "Tag" property.
    status_label_->setProperty("Tag", key);
  } else {
    key += drive_combo_->currentText();
  }
  if (key != status_key_ || speed_combo_->count() == 0) {
    status_key_ = key;
    FillSpeedList();
  }
  if (hooks_.status_refreshed) hooks_.status_refreshed(device_ != nullptr, ready);
}

QString DrivePanel::SpeedKey(int32_t family) const {
  if (family == MFT_CDFAMILY) return speed_combo_->objectName() + QStringLiteral("CD");
  // Every family from MFT_DVDFAMILY through MFT_HDDVDFAMILY shares one key. Other families get an
  // empty key, so their speed is neither restored nor saved.
  if (family >= MFT_DVDFAMILY && family <= MFT_HDDVDFAMILY) return speed_combo_->objectName() + QStringLiteral("DVD");
  return QString();
}

void DrivePanel::FillSpeedList() {
  const int32_t family = device_ ? device_->GetMediaFamilyType() : 0;
  const double rate = OneXRate(family);
  QSignalBlocker block(speed_combo_);
  speed_combo_->clear();
  speed_combo_->addItem(QStringLiteral("Full Speed"), 0);
  if (device_ && rate > 0) {
    std::unique_ptr<TLNSpeeds> speeds =
        side_ == DriveSide::kRead ? device_->GetReadSpeed() : device_->GetWriteSpeed();
    // The speed table is 1-based, and a null table leaves Full Speed only.
    for (int i = 1; speeds && i <= speeds->Count(); ++i) {
      const TLNSpeed* s = speeds->Items(i);
      speed_combo_->addItem(SpeedText(s->Speed, rate), SpeedItemData(s->Speed, s->CAV));
    }
  }
  int chosen = -1;
  if (device_) {
    const QString key = SpeedKey(family);
    if (!key.isEmpty()) {
      const QString stored = GetDialogSetting(form_name_, key);
      // The saved choice is matched by its display text. A text that this drive does not list
      // falls back to Full Speed at index 0.
      if (!stored.isEmpty()) chosen = speed_combo_->findText(stored, Qt::MatchExactly);
    }
  }
  speed_combo_->setCurrentIndex(chosen >= 0 ? chosen : 0);
}

void DrivePanel::RememberSpeed() {
  if (!device_) return;
  const QString key = SpeedKey(device_->GetMediaFamilyType());
  if (!key.isEmpty()) SaveDialogSetting(form_name_, key, speed_combo_->currentText());
}

void DrivePanel::EjectOrLoad(int index) {
  if (!OpenForPress()) return;
  HourglassCursor wait;
  // Button 0 ejects with LoadTray(false) and button 1 loads with LoadTray(true). The device is
  // opened first if needed, with a message on failure.
  device_->LoadTray(index != 0);
}

void DrivePanel::ShowParameters() {
  if (!device_) {
    CenterMessageBox(window(), kDeviceUnavailable, kStyleCritical, Caption());
    return;
  }
  // The dialog may outlive a drive change; it keeps its own reference.
  std::shared_ptr<Trelin> device = device_;
  if (side_ == DriveSide::kRead) {
    PropertyReadParameterForm form(window());
    form.ShowOpen(*device);
  } else {
    PropertyWriteParameterForm form(window());
    form.ShowOpen(*device);
  }
}

// The list is rebuilt first, then the saved drive text is selected with signals blocked, so the
// open below happens once and explicitly.
void DrivePanel::Load() {
  RebuildDriveList();
  const QString stored = GetDialogSetting(form_name_, drive_combo_->objectName());
  const int index = stored.isEmpty() ? -1 : drive_combo_->findText(stored, Qt::MatchExactly);
  if (index >= 0 && index != drive_combo_->currentIndex()) {
    {
      QSignalBlocker block(drive_combo_);
      drive_combo_->setCurrentIndex(index);
    }
    OpenChosenDrive();
  } else if (drive_combo_->currentIndex() < 0 && drive_combo_->count() > 0) {
    {
      QSignalBlocker block(drive_combo_);
      drive_combo_->setCurrentIndex(0);
    }
    OpenChosenDrive();
  }
}

void DrivePanel::Unload() {
  // The timer stops first so no poll reopens the drive during the close.
  timer_->stop();
  SaveDialogSetting(form_name_, drive_combo_->objectName(), drive_combo_->currentText());
  if (device_) {
    if (hooks_.device_closing) hooks_.device_closing();
    SetDevice(nullptr, true);
  }
  // Remote numbers kept in item data mean nothing once the paths are cleared, until the list is
  // rebuilt.
  remote_paths_.Clear();
}

void DrivePanel::SetJobRunning(bool running) {
  // Disables the panel and stops polling while a job runs, so status queries do not contend with
  // the job's commands.
  setEnabled(!running);
  if (running) {
    timer_->stop();
  } else {
    timer_->start();
  }
}

int32_t DrivePanel::ChosenSpeed() const {
  // No selection gives 0, the same data as Full Speed.
  return speed_combo_->currentIndex() < 0 ? 0 : SpeedOfItemData(speed_combo_->currentData().toInt());
}

bool DrivePanel::ChosenCav() const {
  return speed_combo_->currentIndex() >= 0 && CavOfItemData(speed_combo_->currentData().toInt());
}

bool DrivePanel::ApplySpeed() {
  if (!device_) return false;
  // No selection is treated as success, with nothing to apply; false means no device or a failed
  // command.
  if (speed_combo_->currentIndex() < 0) return true;
  return WithBoundedWait(*device_, [this] {
    return side_ == DriveSide::kRead ? device_->SetReadSpeed(ChosenSpeed(), ChosenCav())
                                     : device_->SetWriteSpeed(ChosenSpeed(), ChosenCav());
  });
}

}  // namespace sorvel
