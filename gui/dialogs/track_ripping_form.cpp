/*
 * Builds the track ripping dialog: a toolbar of three commands, a drive panel, a list of the
 * disc's tracks with tick boxes and editable file names, a save-folder row and a pregap check box.
 * The drive panel's hooks keep the list in step with the drive: opening a device empties the list
 * and loads that device's settings, and each status refresh empties it when no ready medium is
 * present, or reloads it for a visible form whose list is empty. A reload starts a read session
 * and, when that succeeds, fills one row per track number from the TOC. Ripping checks for a
 * ticked row and a folder, creates the folder, and hands the device, the list, the pregap choice
 * and the folder to the progress sub-form while the panel's timer is stopped. The save folder is
 * restored from the dialog settings at construction and saved once, on close or on destruction.
 */
#include "gui/dialogs/track_ripping_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/controls/gradient_frame.h"
#include "gui/dialogs/dialog_settings.h"
#include "gui/dialogs/drive_panel.h"
#include "gui/dialogs/hourglass.h"
#include "gui/dialogs/read_session.h"
#include "gui/dialogs/title_band.h"
#include "gui/dialogs/track_icons.h"
#include "gui/dialogs/track_ripping_sub_form.h"
#include "gui/foundation/dialog_module.h"
#include "gui/foundation/disk_module.h"
#include "gui/model/device_setting.h"
#include "gui/model/toc_information.h"
#include "gui/model/trelin.h"

namespace sorvel {

namespace {

// Longest file name RenameRefusal accepts: 250 characters pass and 251 are refused.
constexpr int kMaxNameLength = 250;
// Becomes the form's object name, which is also the settings section for the saved folder and the
// name given to the drive panel.
const char kFormName[] = "TrackRippingForm";

// Pads to at least two digits; larger values keep every digit, so 7 gives "07" and 123 stays
// "123".
QString TwoDigits(int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Label editing of the file names: only the first column, each edit checked
// once (the refusal's message box takes the focus, and the editor would
// commit a second time when it loses it).
class RenameDelegate final : public QStyledItemDelegate {
 public:
  // The list is the QObject parent, so the delegate is deleted with the list; `form_` parents the
  // refusal box and supplies its caption.
  RenameDelegate(QTreeWidget* list, QWidget* form) : QStyledItemDelegate(list), list_(list), form_(form) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // Returning no editor keeps the track, pregap and length columns read-only, even though each
    // row carries ItemIsEditable.
    if (index.column() != 0) return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // The flag is a dynamic property of the editor, so it lasts for one edit session only; each
    // new editor starts unchecked.
    if (index.column() != 0 || editor->property("renameChecked").toBool()) return;
    // The flag is set before any check, so the second commit that follows a refusal box taking
    // focus returns above without a second box or a write.
    editor->setProperty("renameChecked", true);
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (line == nullptr) return;
    const QString name = line->text();
    // Unchanged text is neither checked nor written.
    if (name == index.data().toString()) return;
    QStringList others;
    // Gathers every other row's name; the edited row is skipped by its row index, so its own
    // current name cannot count as a duplicate.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      if (i != index.row()) others << list_->topLevelItem(i)->text(0);
    }
    const QString refusal = RenameRefusal(name, others);
    // On refusal the model is not written, so the row keeps its earlier name.
    if (!refusal.isEmpty()) {
      CenterMessageBox(form_, refusal, 16, form_->windowTitle());
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  QTreeWidget* list_;
  QWidget* form_;
};

}  // namespace

// Uses 75 frames per second and 4500 per minute, and does not wrap minutes at 60. Example: 14099
// frames gives 14099/4500 = 3 minutes, (14099/75)%60 = 187%60 = 7 seconds and 14099%75 = 74
// frames, so "03:07:74".
QString FormatMSF(int64_t frames) {
  return TwoDigits(frames / 4500) + QLatin1Char(':') + TwoDigits((frames / 75) % 60) + QLatin1Char(':') +
         TwoDigits(frames % 75);
}

QString RenameRefusal(const QString& name, const QStringList& others) {
  // The character test runs first, so a name that is both too long and holds a bad character gets
  // the character message.
  static const QString kForbidden = QStringLiteral("*:/;<>?\\|");
  for (const QChar c : name) {
    if (kForbidden.contains(c)) return QStringLiteral("ファイル名としては使用できない文字が含まれています。");
  }
  if (name.size() > kMaxNameLength) return QStringLiteral("ファイル名としては長すぎます。");
  // The comparison is exact and case-sensitive, so "track_02.wav" beside "Track_02.wav" is
  // accepted.
  if (others.contains(name)) return QStringLiteral("同じファイル名が既に指定されています。");
  return {};
}

// Walks TOC entries 1..TOCCount. Several entries can share a track number (index 0, index 1,
// further indexes): the first entry of a track creates its row, and each later entry only rewrites
// the row's length column.
void FillTrackRows(QTreeWidget* list, const TOCInformation& toc) {
  // Clearing first means the lookup below can only find rows made during this call.
  list->clear();
  for (int i = 1; i <= toc.TOCCount(); ++i) {
    const model::TOCTrack* entry = toc.TOC(i);
    const int track = entry->TrackNo;
    // Length of this entry alone, counting both ends: start 750 and end 1199 give 450 frames,
    // shown as "00:06:00".
    const QString length = FormatMSF(int64_t{entry->EndLBA} - entry->StartLBA + 1);
    QTreeWidgetItem* row = nullptr;
    // Rows are matched by the track number stored under kTrackNumberRole rather than by position,
    // so a TOC that starts at track 2 or skips a number still finds the right row.
    for (int r = 0; r < list->topLevelItemCount() && row == nullptr; ++r) {
      if (list->topLevelItem(r)->data(1, kTrackNumberRole).toInt() == track) row = list->topLevelItem(r);
    }
    if (row != nullptr) {
      // Only column 3 is replaced, so the last entry of a track sets its length, while column 2
      // keeps whatever the track's first entry put there.
      row->setText(3, length);
      continue;
    }
    row = new QTreeWidgetItem;
    row->setFlags(row->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Checked);
    // SectorMode 0 is treated as audio and named .wav; any other mode gets the data icon and the
    // .iso extension.
    const bool audio = entry->SectorMode == 0;
    row->setIcon(0, TrackTypeIcon(audio ? QStringLiteral("Audio") : QStringLiteral("Data")));
    row->setText(0, QStringLiteral("Track_") + TwoDigits(track) + (audio ? QStringLiteral(".wav") : QStringLiteral(".iso")));
    row->setText(1, QString::number(track));
    row->setData(1, kTrackNumberRole, track);
    // A track whose first entry has a nonzero index has no pregap, so column 2 shows zero and
    // column 3 holds this entry's length. When the first entry is index 0, its length is shown as
    // the pregap, and column 3 stays empty until the track's next entry.
    if (entry->IndexNo != 0) {
      row->setText(2, FormatMSF(0));
      row->setText(3, length);
    } else {
      row->setText(2, length);
    }
    for (int column = 1; column <= 3; ++column) row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    list->addTopLevelItem(row);
  }
}

// Widgets are added top to bottom in one margin-free column; the panel's hooks are set before
// panel_->Load(), so any hook that Load() calls already reaches this form.
TrackRippingForm::TrackRippingForm(QWidget* parent) : QDialog(parent), setting_(std::make_unique<DeviceSetting>()) {
  setObjectName(QString::fromLatin1(kFormName));
  setWindowTitle(QStringLiteral("Sorvel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  tlbMain_ = new QToolBar(this);
  tlbMain_->setObjectName(QStringLiteral("tlbMain"));
  tlbMain_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QStyle* style = QApplication::style();
  // One entry per toolbar command. The key becomes the action's object name, which Button() looks
  // up, and the handler is a member pointer connected to the action's triggered signal.
  struct ButtonSpec {
    const char* key;
    const char16_t* caption;
    const char16_t* tip;
    QStyle::StandardPixmap image;
    void (TrackRippingForm::*handler)();
  } const specs[] = {
      {"Ripping", u"取り込み", u"選択されたトラックを取り込みます。", QStyle::SP_DialogSaveButton, &TrackRippingForm::Ripping},
      {"ReLoad", u"再認識", u"トラックを再認識します。", QStyle::SP_BrowserReload, &TrackRippingForm::ReLoad},
      {"Exit", u"終了", u"この画面を終了します。", QStyle::SP_DialogCloseButton, &TrackRippingForm::Exit},
  };
  for (const ButtonSpec& spec : specs) {
    QAction* action = tlbMain_->addAction(style->standardIcon(spec.image), QString::fromUtf16(spec.caption));
    action->setObjectName(QString::fromLatin1(spec.key));
    action->setToolTip(QString::fromUtf16(spec.tip));
    connect(action, &QAction::triggered, this, spec.handler);
    // A toolbar's buttons take no focus by default: these are the dialog's
    // commands, so Tab reaches them (and Space runs them) as any button.
    if (QWidget* button = tlbMain_->widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
  }
  layout->addWidget(tlbMain_);
  fraTitle_ = MakeTitleBand(this, QStringLiteral("取り込み"), &lblTitle_);
  layout->addWidget(fraTitle_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(9, 6, 9, 9);
  layout->addLayout(body, 1);
  panel_ = new DrivePanel(DriveSide::kRead, objectName(), this);
  panel_->setTitle(QStringLiteral("読込装置(&D):"));
  body->addWidget(panel_);

  lsvTOC_ = new QTreeWidget(this);
  lsvTOC_->setObjectName(QStringLiteral("lsvTOC"));
  lsvTOC_->setRootIsDecorated(false);
  lsvTOC_->setUniformRowHeights(true);
  lsvTOC_->setAllColumnsShowFocus(true);
  lsvTOC_->setHeaderLabels({QStringLiteral("FileName"), QStringLiteral("Track"), QStringLiteral("Pregap"),
                            QStringLiteral("Data")});
  for (int column = 1; column <= 3; ++column)
    lsvTOC_->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
  lsvTOC_->setColumnWidth(0, 260);
  lsvTOC_->setColumnWidth(1, 60);
  lsvTOC_->setColumnWidth(2, 90);
  // Editing starts only from the edit key or from a click on a row that is already selected; the
  // delegate then limits it to the file name column.
  lsvTOC_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  lsvTOC_->setItemDelegate(new RenameDelegate(lsvTOC_, this));
  body->addWidget(lsvTOC_, 1);

  auto* path_row = new QHBoxLayout;
  auto* path_label = new QLabel(QStringLiteral("保存先(&S):"), this);
  txtSavePath_ = new QLineEdit(this);
  txtSavePath_->setObjectName(QStringLiteral("txtSavePath"));
  path_label->setBuddy(txtSavePath_);
  cmdDirectorySetting_ = new QToolButton(this);
  cmdDirectorySetting_->setObjectName(QStringLiteral("cmdDirectorySetting"));
  cmdDirectorySetting_->setIcon(style->standardIcon(QStyle::SP_DirOpenIcon));
  cmdDirectorySetting_->setToolTip(QStringLiteral("保存先の参照"));
  path_row->addWidget(path_label);
  path_row->addWidget(txtSavePath_, 1);
  path_row->addWidget(cmdDirectorySetting_);
  body->addLayout(path_row);
  chkReadPregap_ = new QCheckBox(QStringLiteral("プリギャップを取り込む(&P)"), this);
  chkReadPregap_->setObjectName(QStringLiteral("chkReadPregap"));
  body->addWidget(chkReadPregap_);
  connect(cmdDirectorySetting_, &QToolButton::clicked, this, &TrackRippingForm::ChooseFolder);
  resize(640, 560);

  panel_->hooks().device_opened = [this] {
    // A drive change empties the list; the status refresh that follows lists
    // the new drive's tracks when its medium is ready.
    ClearTrackList();
    // The stored settings of the newly opened device go into setting_, which ReLoad passes to
    // StartReadSession.
    if (panel_->device()) setting_->LoadSetting(*panel_->device());
  };
  panel_->hooks().status_refreshed = [this](bool has_device, bool ready) { StatusRefreshed(has_device, ready); };
  panel_->Load();
  // Restores the folder that Unload() saves under the same form and field object names.
  txtSavePath_->setText(GetDialogSetting(objectName(), txtSavePath_->objectName()));
}

// Also saves for a form that is destroyed without passing through done(); unloaded_ keeps the save
// and the panel unload to a single run.
TrackRippingForm::~TrackRippingForm() { Unload(); }

QAction* TrackRippingForm::Button(const QString& key) const { return tlbMain_->findChild<QAction*>(key); }

// Exit's accept() and every other close reach this override, so the folder is saved while the
// widgets still exist.
void TrackRippingForm::done(int result) {
  Unload();
  QDialog::done(result);
}

void TrackRippingForm::Unload() {
  // The guard keeps a second call (done() followed by the destructor) from saving again or
  // unloading the panel twice.
  if (unloaded_) return;
  unloaded_ = true;
  SaveDialogSetting(objectName(), txtSavePath_->objectName(), txtSavePath_->text());
  panel_->Unload();
}

// Reached through the panel's status_refreshed hook. A reload is only attempted for a visible form
// with an empty list, and reloading_ stops a refresh that arrives during ReLoad from starting
// another one; a blank medium leaves the list empty, so each visible refresh tries again.
void TrackRippingForm::StatusRefreshed(bool has_device, bool ready) {
  if (!has_device || !ready) {
    ClearTrackList();
  } else if (isVisible() && lsvTOC_->topLevelItemCount() == 0 && !reloading_) {
    ReLoad();
  }
}

void TrackRippingForm::ClearTrackList() {
  // Only a non-empty list is cleared, so repeated refreshes with no medium leave the widget alone.
  if (lsvTOC_->topLevelItemCount() > 0) lsvTOC_->clear();
}

void TrackRippingForm::ShowTrackList() {
  const std::shared_ptr<Trelin> device = panel_->device();
  // Without a device the list is left as it is, but a device that gives no TOC empties it.
  if (!device) return;
  std::unique_ptr<TOCInformation> toc = device->GetTOCStructure();
  if (!toc) {
    lsvTOC_->clear();
    return;
  }
  FillTrackRows(lsvTOC_, *toc);
}

void TrackRippingForm::ReLoad() {
  const std::shared_ptr<Trelin> device = panel_->device();
  // With no open drive the command does nothing except try to open the chosen drive again.
  if (!device) return OpenAgain();
  reloading_ = true;
  {
    // The hourglass is scoped so the cursor comes back before reloading_ is cleared; rows are
    // filled only when the session started and reported result 0.
    HourglassCursor hourglass;
    const ReadSessionStart start = StartReadSession(*device, *setting_, *panel_);
    if (start.started && start.result == 0) ShowTrackList();
  }
  reloading_ = false;
}

void TrackRippingForm::OpenAgain() {
  // A press without an open drive opens the chosen one again (a remote drive
  // that its holder let go), whose status then loads the list; the rip waits
  // for a press on the tracks shown. A drive that still does not open is
  // told in a box.
  panel_->OpenForPress();
}

void TrackRippingForm::Exit() {
  // Ends reading on the open device before accept(), which goes through done() to Unload().
  if (panel_->device()) panel_->device()->ReadEnd();
  accept();
}

void TrackRippingForm::ChooseFolder() {
  const QString folder = BrowseForFolder(this, QStringLiteral("トラックを保存するディレクトリを選択してください。"), 1);
  // An empty result, as from a cancelled browse, keeps the current path.
  if (!folder.isEmpty()) txtSavePath_->setText(folder);
}

// Checks run in order (open drive, at least one ticked row, a non-blank folder), and each failure
// shows a box and returns before any directory is made or the drive is locked.
void TrackRippingForm::Ripping() {
  const std::shared_ptr<Trelin> device = panel_->device();
  if (!device) return OpenAgain();
  bool ticked = false;
  // The scan stops at the first ticked row.
  for (int i = 0; i < lsvTOC_->topLevelItemCount() && !ticked; ++i)
    ticked = lsvTOC_->topLevelItem(i)->checkState(0) == Qt::Checked;
  if (!ticked) {
    CenterMessageBox(this, QStringLiteral("取り込むべきトラックが選択されていません。"), 48, windowTitle());
    return;
  }
  const QString folder = txtSavePath_->text().trimmed();
  if (folder.isEmpty()) {
    CenterMessageBox(this, QStringLiteral("保存先を指定してください。"), 48, windowTitle());
    return;
  }
  // The folder is created only after both checks pass, so a refused rip leaves no directory
  // behind.
  MakeDirectories(txtSavePath_->text());
  // The panel's timer stays stopped while the sub-form runs, so no status refresh clears or
  // reloads the list whose rows the sub-form reads; it restarts once ShowOpen returns.
  panel_->timer()->stop();
  panel_->ApplySpeed();
  TrackRippingSubForm::ShowOpen(device, lsvTOC_, chkReadPregap_->isChecked(), txtSavePath_->text(), this);
  panel_->timer()->start();
}

}  // namespace sorvel
