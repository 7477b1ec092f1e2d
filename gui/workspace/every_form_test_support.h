// Every window of the program, each shown as the program shows it, for the
// tests that look at all of them alike (their fit on the screen, their access
// keys): the main window, every dialog and prompt, the progress dialogs of a
// rip and a layout save while they run, a message box and the file and folder
// dialogs. The dialogs run on the real engines over emulated drives (D: a
// reader with an audio CD, E: a writer with a blank CD-R); their boxes are
// answered by the scripted modal interface.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gui/dialogs/about_information_form.h"
#include "gui/dialogs/dialog_test_support.h"
#include "gui/dialogs/disc_analyze_form.h"
#include "gui/dialogs/disc_copy_form.h"
#include "gui/dialogs/disc_erase_form.h"
#include "gui/dialogs/disc_read_form.h"
#include "gui/dialogs/disc_write_form.h"
#include "gui/dialogs/drive_panel.h"
#include "gui/dialogs/is_ready_form.h"
#include "gui/dialogs/remote_drive_search.h"
#include "gui/dialogs/list_status_form.h"
#include "gui/dialogs/property_configuration_form.h"
#include "gui/dialogs/property_iso_file.h"
#include "gui/dialogs/property_parameter_forms.h"
#include "gui/dialogs/property_track.h"
#include "gui/dialogs/track_ripping_form.h"
#include "gui/dialogs/track_ripping_sub_form.h"
#include "gui/dialogs/well_layout_test_support.h"
#include "gui/dialogs/well_save_form.h"
#include "gui/dialogs/well_write_form.h"
#include "gui/foundation/file_dialog.h"
#include "gui/foundation/message_box.h"
#include "gui/model/tazol_records.h"
#include "gui/model/trelin.h"
#include "gui/workspace/main_form_fixture.h"
#include "testing/cd_image_fixture.h"
#include "testing/emulated_drive_fixture.h"

namespace sorvel::testing {

// Looks at a window while it is shown.
using Look = std::function<void(QWidget* window)>;

// The main window's fixture with what the dialogs need besides.
class EveryFormRig : public MainFormTest {
 public:
  // The dialogs' settings and engines, and the two drives, once per test.
  void Drives() {
    if (environment_) return;
    environment_ = std::make_unique<DialogTestEnvironment>(scratch_);
    FixtureTrack audio;
    audio.pregap = 150;
    audio.length = 300;
    cd_ = std::make_unique<CueFixture>(MakeCueImage(scratch_.path(), "audio", {audio, audio}));
    reader_ = std::make_unique<EmulatedDriveFixture>(
        scratch_, "image=" + cd_->cue.string() + ",vendor=SORVEL,product=EMU-READER", "d");
    writer_ = std::make_unique<EmulatedDriveFixture>(scratch_, "medium=cd-r,vendor=SORVEL,product=EMU-WRITER", "e");
    map_ = std::make_unique<ScopedDriveMap>("D:=" + reader_->device() + ";E:=" + writer_->device());
  }
  // The main window, as the program opens it.
  MainForm& OpenMainForm() { return Open(); }
  QString Folder(const char* name) const { return Q(scratch_.path() / name); }
  ScriptedModalUi& ui() { return ui_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

 protected:
  void TearDown() override {
    map_.reset();
    writer_.reset();
    reader_.reset();
    environment_.reset();
    MainFormTest::TearDown();
  }

 private:
  std::unique_ptr<DialogTestEnvironment> environment_;
  std::unique_ptr<CueFixture> cd_;
  std::unique_ptr<EmulatedDriveFixture> reader_;
  std::unique_ptr<EmulatedDriveFixture> writer_;
  std::unique_ptr<ScopedDriveMap> map_;
};

// Shows `window` (a form made by its constructor), looks, and closes it.
inline void ShowAndLook(QWidget* window, const Look& look) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QApplication::processEvents();
  look(window);
  window->close();
}

// Looks at the top-level window named `name` (its outcome box open) each
// time the scripted interface shows a box, for the life of the object.
class LookAtEachBox {
 public:
  LookAtEachBox(EveryFormRig& rig, const QString& name, const Look& look) : rig_(rig) {
    rig.ui().on_message = [name, look](const ShownMessage&) {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) look(widget);
      }
    };
  }
  ~LookAtEachBox() { rig_.ui().on_message = nullptr; }
  LookAtEachBox(const LookAtEachBox&) = delete;
  LookAtEachBox& operator=(const LookAtEachBox&) = delete;

 private:
  EveryFormRig& rig_;
};

// Runs `look` on `dialog` once its modal loop runs, then rejects it.
inline void LookOnceModal(QDialog* dialog, const Look& look) {
  QTimer::singleShot(0, dialog, [dialog, look] {
    look(dialog);
    dialog->reject();
  });
}

struct FormRow {
  const char* name;
  std::function<void(EveryFormRig& rig, const Look& look)> show;
};

inline void PrintTo(const FormRow& row, std::ostream* out) { *out << row.name; }

template <typename Form>
FormRow Plain(const char* name) {
  return {name, [](EveryFormRig& rig, const Look& look) {
            rig.Drives();
            Form form;
            ShowAndLook(&form, look);
          }};
}

// The file properties of a file, a dummy file or a directory.
inline FormRow IsoFileRow(const char* name, bool dummy, bool directory) {
  return {name, [dummy, directory](EveryFormRig&, const Look& look) {
            ISOFindFile record;
            record.Name = directory ? QStringLiteral("音楽") : QStringLiteral("音楽メモ.txt");
            record.OriginalFileName = QStringLiteral("/home/user/文書/") + record.Name;
            record.Size = directory ? 0 : 1234567;
            record.IsDirectory = directory;
            record.TimeStamp = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
            PropertyISOFile form;
            form.Load(dummy, record, QStringLiteral("\\DOCS\\"));
            ShowAndLook(&form, look);
          }};
}

// Every window of the program.
inline std::vector<FormRow> EveryForm() {
  return {
      {"MainForm",
       [](EveryFormRig& rig, const Look& look) {
         MainForm& form = rig.OpenMainForm();
         look(&form);
       }},
      Plain<DiscWriteForm>("DiscWriteForm"),
      Plain<DiscReadForm>("DiscReadForm"),
      Plain<DiscEraseForm>("DiscEraseForm"),
      Plain<DiscCopyForm>("DiscCopyForm"),
      Plain<DiscAnalyzeForm>("DiscAnalyzeForm"),
      Plain<WellWriteForm>("WellWriteForm"),
      Plain<PropertyConfigurationForm>("PropertyConfigurationForm"),
      Plain<AboutInformationForm>("AboutInformationForm"),
      {"TrackRippingForm",
       [](EveryFormRig& rig, const Look& look) {
         rig.Drives();
         TrackRippingForm form;
         form.show();
         form.panel()->RefreshDriveStatus();
         ASSERT_GT(form.lsvTOC()->topLevelItemCount(), 0);
         ShowAndLook(&form, look);
       }},
      {"TrackRippingSubForm",
       [](EveryFormRig& rig, const Look& look) {
         rig.Drives();
         auto device = std::make_shared<Trelin>();
         ASSERT_TRUE(device->OpenDevice(3));  // D:
         QTreeWidget list;
         auto* row = new QTreeWidgetItem(&list, {QStringLiteral("Track_01.wav")});
         row->setData(1, kTrackNumberRole, 1);
         row->setCheckState(0, Qt::Checked);
         bool looked = false;
         TrackRippingSubForm::SetRipStepForTesting([&](DiscRipper&, Trelin&, const QString&, int, bool) {
           if (auto* sub = qobject_cast<TrackRippingSubForm*>(QApplication::activeModalWidget())) {
             look(sub);
             looked = true;
           }
           return true;
         });
         TrackRippingSubForm::ShowOpen(device, &list, false, rig.Folder("rip"));
         TrackRippingSubForm::SetRipStepForTesting({});
         device->CloseDevice();
         EXPECT_TRUE(looked);
       }},
      {"WellSaveForm",
       [](EveryFormRig& rig, const Look& look) {
         rig.Drives();
         LayoutSource source(rig.scratch(), QStringLiteral("FIT"));
         bool looked = false;
         LookAtEachBox box(rig, QStringLiteral("WellSaveForm"), [&](QWidget* window) {
           look(window);
           looked = true;
         });
         WellSaveForm form;
         form.ShowOpen(*source.layout, rig.Folder("Saved.img"), QString());
         EXPECT_TRUE(looked);
       }},
      {"PropertyReadParameterForm",
       [](EveryFormRig& rig, const Look& look) {
         rig.Drives();
         Trelin device;
         ASSERT_TRUE(device.OpenDevice(3));
         PropertyReadParameterForm form;
         LookOnceModal(&form, look);
         form.ShowOpen(device);
         device.CloseDevice();
       }},
      {"PropertyWriteParameterForm",
       [](EveryFormRig& rig, const Look& look) {
         rig.Drives();
         Trelin device;
         ASSERT_TRUE(device.OpenDevice(4));  // E:
         PropertyWriteParameterForm form;
         LookOnceModal(&form, look);
         form.ShowOpen(device);
         device.CloseDevice();
       }},
      IsoFileRow("PropertyISOFile", false, false),
      IsoFileRow("PropertyISOFileDummy", true, false),
      IsoFileRow("PropertyISOFileDirectory", false, true),
      {"PropertyTrack",
       [](EveryFormRig&, const Look& look) {
         ISOTrackData track;
         track.WaveFileName = QStringLiteral("/home/user/音楽/01.wav");
         ISOTrackText english;
         english.Title = QStringLiteral("First Light");
         ISOTrackText japanese;
         japanese.Title = QStringLiteral("朝の光");
         PropertyTrack form;
         form.Load(&track, true, english, japanese);
         ShowAndLook(&form, look);
       }},
      {"ListStatusForm",
       [](EveryFormRig&, const Look& look) {
         QStringList lines;
         for (int i = 0; i < 200; ++i) lines << QStringLiteral("/home/user/音楽/%1 曲.wav").arg(i);
         ListStatusForm form;
         form.Load(QStringLiteral("以下のファイルについては存在が確認できません。"), lines);
         ShowAndLook(&form, look);
       }},
      {"IsReadyForm",
       [](EveryFormRig& rig, const Look& look) {
         rig.Drives();
         Trelin device;
         ASSERT_TRUE(device.OpenDevice(4));
         IsReadyForm form(device, true);
         ShowAndLook(&form, look);
         device.CloseDevice();
       }},
      {"RemoteDriveSearchForm",
       [](EveryFormRig&, const Look& look) {
         RemoteDriveSearchForm form;
         form.ShowProgress(QStringLiteral("192.168.100.200:65535"), 9, 26);
         ShowAndLook(&form, look);
       }},
      {"MessageBox",
       [](EveryFormRig&, const Look& look) {
         QStringList lines;
         for (int i = 0; i < 100; ++i) lines << QStringLiteral("/home/user/音楽/%1 曲.wav は開けません。").arg(i);
         CenteredMessageBox box(nullptr, lines.join(QLatin1Char('\n')), 48, QStringLiteral("Sorvel"));
         ShowAndLook(&box, look);
       }},
      {"FileDialog",
       [](EveryFormRig& rig, const Look& look) {
         auto dialog = MakeFileDialog(nullptr, FileDialogKind::kOpen, QStringLiteral("イメージ|*.iso;*.cue"),
                                      rig.Folder("disc.iso"), 0);
         ShowAndLook(dialog.get(), look);
       }},
      {"FolderDialog",
       [](EveryFormRig&, const Look& look) {
         auto dialog = MakeFolderDialog(nullptr, QStringLiteral("保存先"));
         ShowAndLook(dialog.get(), look);
       }},
  };
}

// Runs `look` on `window` once for each page of each of its tab strips (the
// first page again at the end), so that every page's controls are looked at.
inline void LookAtEveryPage(QWidget* window, const Look& look) {
  look(window);
  for (QTabBar* tabs : window->findChildren<QTabBar*>()) {
    if (!tabs->isVisible()) continue;
    const int first = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      if (i == first || !tabs->isTabEnabled(i)) continue;
      tabs->setCurrentIndex(i);
      QApplication::processEvents();
      look(window);
    }
    tabs->setCurrentIndex(first);
  }
}

}  // namespace sorvel::testing
