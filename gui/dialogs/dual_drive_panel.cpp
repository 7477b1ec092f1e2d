/*
 * Pairs a read-side and a write-side DrivePanel so the two drive choices act as one control. Both
 * panels send network clicks and drive activations here. RebuildDriveLists lists drives for both
 * sides at once, and OpenChosenDrive reopens one side through OpenChosen, which shares a single
 * open device when both sides pick the same entry. The busy_ flags of both sides act as one lock,
 * so polling and re-listing never overlap. Load fills the lists and restores each side's saved
 * choice; Unload saves the choices and closes the devices.
 */
#include "gui/dialogs/dual_drive_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QTimer>
#include <optional>

#include "gui/dialogs/dialog_settings.h"
#include "gui/dialogs/hourglass.h"
#include "gui/foundation/dialog_module.h"
#include "gui/model/trelin.h"

namespace sorvel {
DualDrivePanel::DualDrivePanel(const QString& form_name, QWidget* parent, QCheckBox* temporary_image_box)
    : QObject(parent),
      read_(new DrivePanel(DriveSide::kRead, form_name, parent)),
      write_(new DrivePanel(DriveSide::kWrite, form_name, parent)),
      temporary_image_box_(temporary_image_box) {
  for (DrivePanel* side : {read_, write_}) {
    side->routed_ = true;
    side->set_key_from_device_name(true);
    connect(side, &DrivePanel::NetworkClicked, this, [this, side] { RebuildDriveLists(side); });
    connect(side, &DrivePanel::DriveActivated, this, [this, side] { OpenChosenDrive(side); });
    // A side's own opening is routed here too, so it goes through the shared-device logic in
    // OpenChosen.
    side->open_chosen_ = [this, side] { return OpenChosen(side); };
  }
  // One timer for both sides: the read side's.
  write_->timer()->stop();
  // Only the read panel's own timeout handling is removed, so each tick polls both sides, and the
  // tick is skipped while either side is busy.
  disconnect(read_->timer(), nullptr, read_, nullptr);
  connect(read_->timer(), &QTimer::timeout, this, [this] {
    if (read_->busy_ || write_->busy_) return;
    read_->Poll();
    write_->Poll();
  });
}

DualDrivePanel::~DualDrivePanel() = default;

void DualDrivePanel::Release(DrivePanel* side) {
  if (!side->device_) return;
  if (side->hooks_.device_closing) side->hooks_.device_closing();
  // A shared device is closed only by the last release. Releasing read first skips CloseDevice;
  // write's release then finds read's pointer null and closes it.
  if (side->device_ != Other(side)->device_) side->device_->CloseDevice();
  side->device_.reset();
}

void DualDrivePanel::RebuildDriveLists(DrivePanel* clicked) {
  if (read_->busy_ || write_->busy_) return;
  // Setting both flags makes the poll tick and any nested click return early until the rebuild
  // ends.
  read_->busy_ = write_->busy_ = true;
  std::optional<HourglassCursor> wait(std::in_place);
  Release(read_);
  Release(write_);
  // Counts and texts are taken before ListDrives so the new entries can be told apart and the old
  // ones dropped.
  const int old_read = read_->drive_combo_->count();
  const int old_write = write_->drive_combo_->count();
  const QString read_text = read_->drive_combo_->currentText();
  const QString write_text = write_->drive_combo_->currentText();
  const DrivePanel::ListOutcome outcome = DrivePanel::ListDrives({read_, write_});

  // With clicked null this yields old_write, but the test below checks for null first.
  const int old_clicked = clicked == read_ ? old_read : old_write;
  // A count that did not grow means the network search added nothing for this side.
  if (clicked != nullptr && clicked->network_box_->isChecked() && clicked->drive_combo_->count() <= old_clicked) {
    // Nothing remote for the clicked side, or the search cancelled: its old
    // list stays; the other side takes its new list.
    DrivePanel* other = Other(clicked);
    {
      QSignalBlocker block(other->drive_combo_);
      // With the other side unselected, SameDrive is false, so the clicked side opens its own
      // device instead of sharing one. The blocker keeps this change from emitting combo signals.
      other->drive_combo_->setCurrentIndex(-1);
    }
    OpenChosenDrive(clicked);
    // The other side is reopened only when DropOldItems returns true.
    if (other->DropOldItems(other == read_ ? old_read : old_write, other == read_ ? read_text : write_text)) {
      OpenChosenDrive(other);
    }
    wait.reset();  // the normal pointer over the message
    if (!outcome.cancelled) {
      CenterMessageBox(clicked->window(), DrivePanel::NoRemoteDriveText(outcome.problems), 48,
                       clicked->window()->windowTitle());
    }
    clicked->network_box_->setChecked(false);
  } else {
    read_->DropOldItems(old_read, read_text);
    write_->DropOldItems(old_write, write_text);
    OpenChosenDrive(read_);
    OpenChosenDrive(write_);
    // Drives were found, but not every host could be asked for all of its own.
    wait.reset();
    if (!outcome.problems.isEmpty()) {
      QWidget* owner = read_->window();
      CenterMessageBox(owner, outcome.problems.join(QLatin1Char('\n')), 48, owner->windowTitle());
    }
  }
  read_->busy_ = write_->busy_ = false;
}

void DualDrivePanel::OpenChosenDrive(DrivePanel* side) {
  HourglassCursor wait;
  // The box is reset first and locked again below only when both sides name the same drive.
  if (temporary_image_box_ != nullptr) {
    temporary_image_box_->setChecked(false);
    temporary_image_box_->setEnabled(true);
  }
  Release(side);
  if (side->drive_combo_->currentIndex() >= 0) {
    if (side->hooks_.drive_opening) side->hooks_.drive_opening();
    if (SameDrive() && temporary_image_box_ != nullptr) {
      temporary_image_box_->setChecked(true);
      temporary_image_box_->setEnabled(false);
    }
    side->device_ = OpenChosen(side);
  }
  // These hooks run even when nothing is selected, so listeners also see the closed state.
  if (side->hooks_.device_opened) side->hooks_.device_opened();
  RefreshDriveStatus();
  if (side->hooks_.drive_changed) side->hooks_.drive_changed();
}

bool DualDrivePanel::SameDrive() const {
  return read_->drive_combo_->currentIndex() >= 0 && write_->drive_combo_->currentIndex() >= 0 &&
         read_->drive_combo_->currentText() == write_->drive_combo_->currentText();
}

std::shared_ptr<Trelin> DualDrivePanel::OpenChosen(DrivePanel* side) {
  DrivePanel* other = Other(side);
  if (!SameDrive()) {
    std::shared_ptr<Trelin> device = side->OpenSelected();
    other->TakeRemoteLabels(*side);
    return device;
  }
  // One drive on both sides: one open object serves both.
  if (!other->device_) {
    // The device is stored on the other side, and the same pointer is returned for this side, so
    // both hold one object.
    other->device_ = side->OpenSelected();
    other->TakeRemoteLabels(*side);
  } else {
    side->TakeRemoteLabels(*other);
  }
  return other->device_;
}

void DualDrivePanel::RefreshDriveStatus() {
  read_->RefreshDriveStatus();
  write_->RefreshDriveStatus();
}

void DualDrivePanel::Load() {
  RebuildDriveLists(nullptr);
  for (DrivePanel* side : {read_, write_}) {
    const QString stored = GetDialogSetting(side->form_name(), side->drive_combo_->objectName());
    // An empty stored value gives -1, so nothing is restored.
    const int index = stored.isEmpty() ? -1 : side->drive_combo_->findText(stored, Qt::MatchExactly);
    // The drive is reopened only when the saved choice differs from what the rebuild already
    // selected.
    if (index >= 0 && index != side->drive_combo_->currentIndex()) {
      {
        QSignalBlocker block(side->drive_combo_);
        side->drive_combo_->setCurrentIndex(index);
      }
      OpenChosenDrive(side);
    }
  }
}

void DualDrivePanel::Unload() {
  // The timer stops first so no poll runs while the devices are released.
  read_->timer()->stop();
  for (DrivePanel* side : {read_, write_}) {
    SaveDialogSetting(side->form_name(), side->drive_combo_->objectName(), side->drive_combo_->currentText());
  }
  Release(read_);
  Release(write_);
  read_->ClearRemotePaths();
  write_->ClearRemotePaths();
}

void DualDrivePanel::SetJobRunning(bool running) {
  read_->SetJobRunning(running);
  // Only the read side gets the job state; the write side is just disabled and its timer, already
  // unused, is stopped.
  write_->setEnabled(!running);
  write_->timer()->stop();
}

}  // namespace sorvel
