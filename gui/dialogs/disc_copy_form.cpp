/*
 * A dialog that copies a disc from a read drive to a write drive, with optional read verification
 * and a power action when done. StartJob chooses the route. If both panels give the same device
 * object, or the temporary-image box is ticked, the disc is read into a temporary file and then
 * written in repeated passes for as long as the user asks to continue. Otherwise it is copied on
 * the fly. Each job runs through RunJob with its stop call, while a JobReference exposes it in one
 * of the mobj member slots only for that run. HoldRunning(true) is applied again after each
 * RunJob, and the closing HoldRunning(false) frees the controls.
 */
#include "gui/dialogs/disc_copy_form.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "gui/dialogs/drive_panel.h"
#include "gui/dialogs/dual_drive_panel.h"
#include "gui/dialogs/power_action.h"
#include "gui/foundation/application_setting.h"
#include "gui/foundation/disk_module.h"
#include "gui/foundation/file_io.h"
#include "gui/foundation/form_services.h"
#include "gui/foundation/modal_ui.h"
#include "gui/jobs/disc_copier.h"
#include "gui/jobs/disc_reader.h"
#include "gui/jobs/disc_verifier.h"
#include "gui/jobs/disc_writer.h"
#include "gui/model/trelin.h"

namespace sorvel {
namespace {

const QString kCopyStopQuestion = QStringLiteral("複製中断してよろしいですか。");
const QString kSucceeded = QStringLiteral("複製は正常終了しました。");
const QString kVerifyFailed = QStringLiteral("複製は正常終了しましたが、検証に失敗しました。");
const QString kFailed = QStringLiteral("複製に失敗しました。");

// Messages passed to RunJob, in the order success, failure, stop question; the copy and verify
// sets differ only in the stop question.
const JobTexts kCopyTexts{kSucceeded, kFailed, kCopyStopQuestion};
const JobTexts kVerifyTexts{kSucceeded, kFailed, QStringLiteral("検証を中断してよろしいですか。")};

// These values are added to an icon style to form a message's style, as in the continue prompt in
// WritePass.
constexpr int kStyleYesNo = 4;
constexpr int kStyleDefaultSecond = 256;

// With no settings object, both options count as off.
bool VerifyCompare() { return Settings() != nullptr && Settings()->VerifyCompare(); }
bool EjectAfterMessage() { return Settings() != nullptr && Settings()->EjectAfterMessage(); }

// Whether `path` opens for input (a regular file only).
bool OpensForInput(const QString& path) {
  // Opens an existing file for reading with read sharing; the result chooses between the ".tsn"
  // and ".iso" image.
  FileIO file;
  return file.OpenFile(path, kGenericRead, kOpenExisting, kFileShareRead);
}

// Sets `slot` to `job` for the life of the object, empty again afterwards.
template <typename Job>
class JobReference {
 public:
  // The slot points at `job` only while this object lives and is set to null, not to its previous
  // value, on destruction. Copying is deleted, because two copies would each clear the same slot.
  JobReference(Job*& slot, Job& job) : slot_(slot) { slot_ = &job; }
  ~JobReference() { slot_ = nullptr; }
  JobReference(const JobReference&) = delete;
  JobReference& operator=(const JobReference&) = delete;

 private:
  Job*& slot_;
};

}  // namespace

DiscCopyForm::DiscCopyForm(QWidget* parent)
    : JobDialog(QStringLiteral("DiscCopyForm"), QStringLiteral("媒体複製"), parent) {
  chkCreateTemporaryImage_ =
      new QCheckBox(QStringLiteral("ディスクイメージファイルを介して間接的に書き込む(&T)"), this);
  chkCreateTemporaryImage_->setObjectName(QStringLiteral("chkCreateTemporaryImage"));
  chkVerify_ = new QCheckBox(QStringLiteral("読み取り検査を実施する(&V)"), this);
  chkVerify_->setObjectName(QStringLiteral("chkVerify"));
  chkShutdown_ = new QCheckBox(QStringLiteral("書き込み後に計算機の電源を切る(&H)"), this);
  chkShutdown_->setObjectName(QStringLiteral("chkShutdown"));

  panels_ = new DualDrivePanel(objectName(), this, chkCreateTemporaryImage_);
  fraSend()->setTitle(QStringLiteral("読み込み装置(&R)"));
  fraRecv()->setTitle(QStringLiteral("書き込み装置(&W)"));
  body()->addWidget(fraSend());
  body()->addWidget(fraRecv());
  body()->addWidget(chkCreateTemporaryImage_);
  body()->addWidget(chkVerify_);
  body()->addWidget(chkShutdown_);
  // The read side carries the one status timer and the read speed; the write
  // side's frame is only disabled while a job runs, its speed is set before
  // each write.
  AddPanel(fraSend());
  AddJobFrame(fraRecv());

  panels_->Load();
  // The box is enabled or disabled by panels_->Load() above, which is why it is tested afterwards.
  // A disabled box keeps its default unchecked state, and a stored value is used only when the box
  // is enabled.
  if (chkCreateTemporaryImage_->isEnabled()) {
    chkCreateTemporaryImage_->setChecked(LoadControlSetting(chkCreateTemporaryImage_->objectName(),
                                                            QStringLiteral("0")) == QStringLiteral("1"));
  }
  chkVerify_->setChecked(LoadControlSetting(chkVerify_->objectName(), QStringLiteral("1")) == QStringLiteral("1"));
}

DiscCopyForm::~DiscCopyForm() { Unload(); }

DrivePanel* DiscCopyForm::fraSend() const { return panels_->read_panel(); }
DrivePanel* DiscCopyForm::fraRecv() const { return panels_->write_panel(); }

// Because of short-circuiting, the write panel is opened only if the read panel opened.
bool DiscCopyForm::OpenDevices() { return fraSend()->OpenForPress() && fraRecv()->OpenForPress(); }

void DiscCopyForm::UnloadForm() {
  // A disabled temporary-image box is saved as "0", so it never comes back ticked. The shutdown
  // box is never saved.
  const auto flag = [](const QCheckBox* box) { return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"); };
  SaveControlSetting(chkCreateTemporaryImage_->objectName(),
                     chkCreateTemporaryImage_->isEnabled() ? flag(chkCreateTemporaryImage_) : QStringLiteral("0"));
  SaveControlSetting(chkVerify_->objectName(), flag(chkVerify_));
  panels_->Unload();
}

void DiscCopyForm::HoldRunning(bool running) {
  panels_->SetJobRunning(running);
  cmdEnd()->setEnabled(!running);
  cmdStartStop()->setText(running ? QStringLiteral("中止(&C)") : QStringLiteral("開始(&S)"));
}

void DiscCopyForm::OpenTray(Trelin& device) { device.LoadTray(false); }

void DiscCopyForm::StartJob() {
  // Both objects are held for the whole copy, whatever the panels do meanwhile.
  const std::shared_ptr<Trelin> reader = fraSend()->device();
  const std::shared_ptr<Trelin> writer = fraRecv()->device();
  // When one object both reads and writes, the copy has to go through the image, and the tray is
  // opened between the read and the write passes.
  const bool same_object = reader == writer;
  HoldRunning(true);
  if (same_object || chkCreateTemporaryImage_->isChecked()) {
    CopyThroughImage(*reader, *writer, same_object);
  } else {
    CopyOnTheFly(*reader, *writer);
  }
  HoldRunning(false);
}

// While the verifier runs it sits in mobjVerifier_, and it is checked against the TOC the copy or
// write job recorded.
bool DiscCopyForm::Verify(DiscVerifier& verifier, Trelin& writer, const TOCInformation* toc) {
  JobReference<DiscVerifier> reference(mobjVerifier_, verifier);
  const bool verified =
      RunJob(verifier, kVerifyTexts, [&verifier] { verifier.StopVerify(); },
             [&] { return verifier.StartVerify(writer, toc); });
  HoldRunning(true);
  return verified;
}

void DiscCopyForm::CopyOnTheFly(Trelin& reader, Trelin& writer) {
  bool verified = true;
  fraRecv()->ApplySpeed();
  JobStartTime start;
  auto copier = std::make_unique<DiscCopier>();
  std::unique_ptr<DiscVerifier> verifier;
  // A verifier exists only when verification is ticked. The copier records into it only when
  // VerifyCompare is also set.
  if (chkVerify_->isChecked()) verifier = std::make_unique<DiscVerifier>();

  bool copied = false;
  {
    JobReference<DiscCopier> reference(mobjCopier_, *copier);
    DiscVerifier* recorder = VerifyCompare() ? verifier.get() : nullptr;
    copied = RunJob(*copier, kCopyTexts, [&copier] { copier->StopCopy(); },
                    [&] { return copier->StartCopy(reader, writer, recorder); }) &&
             !cancelled();
    HoldRunning(true);
  }
  bool stopped = cancelled();
  if (copied && verifier) {
    verified = Verify(*verifier, writer, copier->LastTOC());
    stopped = cancelled();
  }
  // Both jobs are released before the tray moves. The error text is taken before
  // HoldRunning(false).
  copier.reset();
  verifier.reset();
  // The tray opens before the message unless a shutdown is pending or the setting asks for
  // ejecting after the message; in the second case it opens at the end.
  if (copied && !chkShutdown_->isChecked() && !EjectAfterMessage()) OpenTray(writer);
  const QString error = last_error();
  HoldRunning(false);

  CheckShutdownAction(chkShutdown_->isChecked(), stopped, start, copied && verified);
  // A stopped copy gets no result message and no drive refresh.
  if (!stopped) {
    if (copied && verified) {
      Message(kSucceeded, kStyleInformation);
    } else if (copied) {
      Message(kVerifyFailed, kStyleExclamation);
    } else {
      Message(error.isEmpty() ? kFailed : error, kStyleCritical);
    }
    panels_->RefreshDriveStatus();
  }
  if (copied && EjectAfterMessage()) OpenTray(writer);
}

void DiscCopyForm::CopyThroughImage(Trelin& reader, Trelin& writer, bool same_object) {
  JobStartTime start;
  temporary_name_ = MakeTempFileName(QString());
  bool read = false;
  if (!temporary_name_.isEmpty()) {
    DiscReader job;
    JobReference<DiscReader> reference(mobjReader_, job);
    read = RunJob(job, kCopyTexts, [&job] { job.StopRead(); },
                  [&] { return job.StartReadCompatible(reader, temporary_name_); });
    HoldRunning(true);
  }
  // A CD leaves a ".tsn" descriptor beside its image; DVD, BD and HD DVD an ".iso".
  const QString tsn = temporary_name_ + QStringLiteral(".tsn");
  // When no ".tsn" file opens, the ".iso" path is used even if nothing was written there.
  const QString image = OpensForInput(tsn) ? tsn : temporary_name_ + QStringLiteral(".iso");

  if (temporary_name_.isEmpty()) {
    // No free temporary name: no job ran, so no error line of this job exists.
    Message(kFailed, kStyleCritical);
  } else if (!read) {
    if (!cancelled()) Message(last_error().isEmpty() ? kFailed : last_error(), kStyleCritical);
  } else {
    if (same_object) OpenTray(reader);
    // Each pass writes the same image, and the loop ends when WritePass returns false.
    while (WritePass(writer, image, start)) {
    }
  }
  // Only the files of this job's name; the name carries no extension.
  if (!temporary_name_.isEmpty()) DeleteFilesByPrefix(temporary_name_);
}

bool DiscCopyForm::WritePass(Trelin& writer, const QString& image, JobStartTime& start) {
  bool stopped = false;
  bool verified = true;
  bool written = true;
  // The error text of this pass only: a pass whose prompt was given up ran no job.
  QString error;

  // A medium that is not writable opens the tray and prompts for a new one. Giving up leaves
  // `written` false with an empty error, so the generic failure text is shown.
  if (!writer.IsMediaWritable()) {
    OpenTray(writer);
    written = ShowIsReadyForm(writer, true);
    panels_->RefreshDriveStatus();
  }
  if (written) {
    fraRecv()->ApplySpeed();
    auto job = std::make_unique<DiscWriter>();
    std::unique_ptr<DiscVerifier> verifier;
    if (chkVerify_->isChecked()) verifier = std::make_unique<DiscVerifier>();
    {
      JobReference<DiscWriter> reference(mobjWriter_, *job);
      DiscVerifier* recorder = VerifyCompare() ? verifier.get() : nullptr;
      written = RunJob(*job, kCopyTexts, [&job] { job->StopWrite(); },
                       [&] { return job->StartWriteCompatible(writer, image, recorder); }) &&
                !cancelled();
      HoldRunning(true);
    }
    stopped = cancelled();
    if (written && verifier) {
      verified = Verify(*verifier, writer, job->LastTOC());
      stopped = cancelled();
    }
    error = last_error();
  }

  QString message;
  int icon = kStyleInformation;
  // When a stopped pass also makes the power action due, no message is set and the pass returns
  // false, ending the loop.
  const bool due = CheckShutdownAction(chkShutdown_->isChecked(), stopped, start, written && verified);
  if (!due && stopped) message = QStringLiteral("複製はキャンセルされました。");
  if (!stopped) {
    if (written && verified) {
      message = kSucceeded;
    } else if (written) {
      message = kVerifyFailed;
      icon = kStyleExclamation;
    } else {
      message = error.isEmpty() ? QStringLiteral("複製に失敗しました") : error;
      icon = kStyleCritical;
    }
  }
  if (message.isEmpty()) return false;

  if (!EjectAfterMessage()) OpenTray(writer);
  const int answer =
      Message(message + QStringLiteral("\r\n続けて複製しますか。"), kStyleYesNo + kStyleDefaultSecond + icon);
  panels_->RefreshDriveStatus();
  if (EjectAfterMessage()) OpenTray(writer);
  // Any answer other than No starts another pass.
  return answer != kIdNo;
}

}  // namespace sorvel
