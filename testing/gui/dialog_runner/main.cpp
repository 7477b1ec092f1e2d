// A process that runs a disc dialog as the program does, for tests that
// signal or kill it from outside:
//   sorvel_dialog_runner read FOLDER IMAGE [MARKER [RESUME]]
//   sorvel_dialog_runner box DIALOG FOLDER TARGET MARKER
// FOLDER holds the run's settings and the engines' folder is ENGINES in the
// environment; the drive map comes from SORVEL_DRIVES. The program's handlers
// of the terminating signals are installed as the program installs them.
//
// read: reads D: into IMAGE through the read dialog, its boxes answered at
// once. With MARKER, the run creates that file once the first sectors are
// read and then waits, its window system running, until its job is stopped;
// with RESUME, until that file exists instead (stopped or not), and then
// reads on. Exit status 0 when the read succeeded, 1 when it failed.
//
// box: runs DIALOG's job to its end with the program's own boxes, shown and
// waiting for an answer that never comes; MARKER is written (the box's text)
// once the first box is on screen. A write or copy is not verified (that
// would ask for the disc again). DIALOG: read (D: into the image TARGET),
// rip (D:'s tracks into the folder TARGET), write (the image TARGET to D:),
// copy (D: to E:), erase (D:), or input (the read dialog started without a
// file name: its input box, no job). Exit status 0 once the dialog closed.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/dialogs/disc_copy_form.h"
#include "gui/dialogs/disc_erase_form.h"
#include "gui/dialogs/disc_read_form.h"
#include "gui/dialogs/disc_write_form.h"
#include "gui/dialogs/drive_panel.h"
#include "gui/dialogs/track_ripping_form.h"
#include "gui/foundation/application_setting.h"
#include "gui/foundation/file_paths.h"
#include "gui/foundation/qt_modal_ui.h"
#include "gui/foundation/termination.h"
#include "gui/model/engine_library.h"
#include "testing/gui/scripted_modal_ui.h"

namespace {

using namespace sorvel;

int Usage() {
  std::fputs(
      "usage: ENGINES=folder sorvel_dialog_runner read FOLDER IMAGE [MARKER [RESUME]]\n"
      "       ENGINES=folder sorvel_dialog_runner box read|rip|write|copy|erase|input FOLDER TARGET MARKER\n",
      stderr);
  return 2;
}

// Reads D: into `image` with the boxes answered at once; see the top.
int RunRead(const QString& image, const QString& marker, const QString& resume) {
  testing::ScriptedModalUi ui;
  DiscReadForm form;
  if (!marker.isEmpty()) {
    QObject::connect(form.prgMain(), &QProgressBar::valueChanged, &form, [&form, marker, resume](int value) {
      static bool held = false;
      if (held || value <= 0 || form.job() == nullptr) return;
      held = true;
      QFile(marker).open(QIODevice::WriteOnly);
      QTimer poll;  // wakes the loop to look for RESUME
      poll.start(10);
      while (resume.isEmpty() ? form.job() != nullptr && !form.job()->cancelled() : !QFile::exists(resume)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
    });
  }
  form.txtWriteFile()->setText(image);
  form.cmdStartStop()->click();
  if (ui.LastText() == QStringLiteral("読み込みは正常終了しました。")) return 0;
  std::fprintf(stderr, "%s\n", qPrintable(ui.LastText()));
  return 1;
}

// Writes the text of the first message box shown into `marker`, once it is
// on screen.
class FirstBoxMarker final : public QObject {
 public:
  explicit FirstBoxMarker(QString marker) : marker_(std::move(marker)) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show && !written_) {
      written_ = true;
      // After the box's own showing, so that it is on screen when the file appears.
      QTimer::singleShot(0, this, [this, text = box->text()] {
        QFile file(marker_);
        if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QString marker_;
  bool written_ = false;
};

// Runs `dialog` to its first box with the program's own boxes; see the top.
int RunToBox(const QString& dialog, const QString& target, const QString& marker) {
  QtModalUi ui;
  InstallModalUi(&ui);
  FirstBoxMarker mark(marker);
  if (dialog == QLatin1String("read") || dialog == QLatin1String("input")) {
    DiscReadForm form;
    form.show();
    if (dialog == QLatin1String("read")) form.txtWriteFile()->setText(target);
    form.cmdStartStop()->click();
  } else if (dialog == QLatin1String("rip")) {
    TrackRippingForm form;
    form.show();
    form.panel()->RefreshDriveStatus();
    form.txtSavePath()->setText(target);
    form.Button(QStringLiteral("Ripping"))->trigger();
  } else if (dialog == QLatin1String("write")) {
    DiscWriteForm form;
    form.show();
    form.txtReadFile()->setText(target);
    form.chkVerify()->setChecked(false);  // no prompt for the disc again here
    form.cmdStartStop()->click();
  } else if (dialog == QLatin1String("copy")) {
    DiscCopyForm form;
    form.show();
    QComboBox* writer = form.fraRecv()->drive_combo();
    writer->setCurrentIndex(1);  // E:
    emit writer->activated(1);
    form.chkVerify()->setChecked(false);
    form.cmdStartStop()->click();
  } else if (dialog == QLatin1String("erase")) {
    DiscEraseForm form;
    form.show();
    form.cmdStartStop()->click();
  } else {
    InstallModalUi(nullptr);
    return Usage();
  }
  InstallModalUi(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::getenv("ENGINES") == nullptr) return Usage();
  const bool box = std::strcmp(argv[1], "box") == 0;
  if (!box && std::strcmp(argv[1], "read") != 0) return Usage();
  if (box && argc != 6) return Usage();
  QApplication app(argc, argv);
  Termination::Instance().Install();
  const QString folder = QFile::decodeName(box ? argv[3] : argv[2]);
  SetProgramPathForTesting(folder + QStringLiteral("/sorvel"));
  SetEngineLibraryFolder(QFile::decodeName(std::getenv("ENGINES")));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder + QStringLiteral("/config"));
  AcquireSettings();
  const int status =
      box ? RunToBox(QString::fromLatin1(argv[2]), QFile::decodeName(argv[4]), QFile::decodeName(argv[5]))
          : RunRead(QFile::decodeName(argv[3]), argc > 4 ? QFile::decodeName(argv[4]) : QString(),
                    argc > 5 ? QFile::decodeName(argv[5]) : QString());
  ReleaseSettings();
  return status;
}
