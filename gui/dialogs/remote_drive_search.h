// The search for the drives that remote kestrow services offer, which a drive
// panel runs when its network box is ticked: discovery, then an open of every
// drive letter of every host that answered, a few at a time on worker
// threads, while the window is drawn. Once the search has taken a moment,
// RemoteDriveSearchForm shows that it searches and which host it asks, with a
// button that cancels it: the opens that wait for an answer are given up then
// (within about a second) and no further one is made.
//
// A host whose link fails (no service at the port, no free connection, no
// answer in time, ...) is asked for no further drive, and what happened is
// kept in the user's words for the panel's message. A drive that another
// connection holds is found too, marked as in use. When the hosts that
// answered gave no drive, the configured hosts that did not answer are asked
// the same way, so that the message can say what is wrong with them.
#pragma once

#include <QChar>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace sorvel {

class Trelin;

// The box on screen while a search runs.
class RemoteDriveSearchForm : public QDialog {
  Q_OBJECT

 public:
  explicit RemoteDriveSearchForm(QWidget* parent = nullptr);

  QLabel* lblMessage() const { return lblMessage_; }
  QLabel* lblHost() const { return lblHost_; }
  QProgressBar* prgSearch() const { return prgSearch_; }
  QPushButton* cmdCancel() const { return cmdCancel_; }

  // The host asked now ("host:port"), and the opens done of all; a total of
  // 0 while the hosts are still being found.
  void ShowProgress(const QString& host, int done, int total);
  // Whether the user asked to cancel.
  bool cancelled() const { return cancelled_; }

 protected:
  // Closing the box cancels as the button does.
  void reject() override;

 private:
  QLabel* lblMessage_ = nullptr;
  QLabel* lblHost_ = nullptr;
  QProgressBar* prgSearch_ = nullptr;
  QPushButton* cmdCancel_ = nullptr;
  bool cancelled_ = false;
};

struct RemoteDriveFound {
  QChar letter;
  QString host;
  QString path;  // "\\host:port\X:"
  bool reads = false;
  bool writes = false;
  QString name;         // the drive's vendor and product
  bool in_use = false;  // another connection holds it: nothing more is known of it
};

struct RemoteDriveSearchResult {
  // In the order of the hosts and their letters.
  std::vector<RemoteDriveFound> drives;
  // What went wrong with the hosts that could not be asked for all their
  // drives, one line each.
  QStringList problems;
  bool cancelled = false;
};

// Searches the hosts that answer discovery on the settings' port (then the
// configured ones that did not, when those gave no drive), with
// `probe` as one of the probing engines; `owner` is the window the box
// belongs to. How long before the box shows is `show_after_ms`.
RemoteDriveSearchResult SearchRemoteDrives(QWidget* owner, std::unique_ptr<Trelin> probe, int show_after_ms = 500);

}  // namespace sorvel
