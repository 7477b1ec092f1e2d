#include "gui/foundation/message_box.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>

#include "gui/foundation/modal_ui.h"
#include "gui/foundation/screen_fit.h"
#include "gui/foundation/window_module.h"

namespace sorvel {
namespace {

QMessageBox::StandardButton StandardButtonOf(int id) {
  switch (id) {
    case kIdOk: return QMessageBox::Ok;
    case kIdCancel: return QMessageBox::Cancel;
    case kIdAbort: return QMessageBox::Abort;
    case kIdRetry: return QMessageBox::Retry;
    case kIdIgnore: return QMessageBox::Ignore;
    case kIdYes: return QMessageBox::Yes;
    case kIdNo: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

constexpr qsizetype kMaxLineLength = 1024;
constexpr qsizetype kMaxLines = 100;
const QString kEllipsis = QStringLiteral("…");

// The first `count` characters of `text`, a pair of surrogates never split.
QString HeadOf(const QString& text, qsizetype count) {
  if (count > 0 && text.at(count - 1).isHighSurrogate()) --count;
  return text.left(count);
}

// The last `count` characters of `text`, a pair of surrogates never split.
QString TailOf(const QString& text, qsizetype count) {
  if (count > 0 && text.at(text.size() - count).isLowSurrogate()) --count;
  return text.right(count);
}

constexpr qsizetype kLongRun = 30;
constexpr QChar kBreak(0x200B);  // zero-width space

bool IsPathSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// `part`, a break between every two of its characters (a pair of surrogates
// or a letter and its marks stay together) where it is a long run.
void AppendBreakable(QString& out, QStringView part) {
  if (part.size() <= kLongRun) {
    out += part;
    return;
  }
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, part);
  qsizetype from = 0;
  for (qsizetype at = characters.toNextBoundary(); at > 0; at = characters.toNextBoundary()) {
    if (from > 0) out += kBreak;
    out += part.mid(from, at - from);
    from = at;
  }
}

// The long run `run`: a break after each separator but its last character,
// and its parts between separators as AppendBreakable makes them.
void AppendBreakableRun(QString& out, QStringView run) {
  qsizetype start = 0;
  for (qsizetype i = 0; i < run.size(); ++i) {
    if (!IsPathSeparator(run[i])) continue;
    AppendBreakable(out, run.mid(start, i - start));
    out += run[i];
    if (i + 1 < run.size()) out += kBreak;
    start = i + 1;
  }
  AppendBreakable(out, run.mid(start));
}

}  // namespace

QString TextForMessageBox(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > kMaxLines) {
    const qsizetype head = kMaxLines / 2;
    const qsizetype tail = kMaxLines - head - 1;
    lines = lines.mid(0, head) + QStringList{kEllipsis} + lines.mid(lines.size() - tail);
  }
  for (QString& line : lines) {
    if (line.size() <= kMaxLineLength) continue;
    const qsizetype head = (kMaxLineLength - 1) / 2;
    line = HeadOf(line, head) + kEllipsis + TailOf(line, kMaxLineLength - 1 - head);
  }
  return lines.join(QLatin1Char('\n'));
}

QString BreakableText(const QString& text) {
  QString out;
  out.reserve(text.size());
  // The runs between the places where the text allows a line to break.
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  qsizetype from = 0;
  for (qsizetype at = lines.toNextBoundary(); at > 0; at = lines.toNextBoundary()) {
    const QStringView run = QStringView(text).mid(from, at - from);
    if (run.size() > kLongRun) AppendBreakableRun(out, run);
    else out += run;
    from = at;
  }
  return out;
}

MessageBoxLayout LayoutOfMessageBoxStyle(int style) {
  MessageBoxLayout layout;
  switch (style & 0xF) {
    case kMbOkCancel:
      layout.buttons = {kIdOk, kIdCancel};
      layout.escape_button = kIdCancel;
      break;
    case kMbAbortRetryIgnore:
      layout.buttons = {kIdAbort, kIdRetry, kIdIgnore};
      break;
    case kMbYesNoCancel:
      layout.buttons = {kIdYes, kIdNo, kIdCancel};
      layout.escape_button = kIdCancel;
      break;
    case kMbYesNo:
      // Escape answers the safe choice: No (a running job goes on).
      layout.buttons = {kIdYes, kIdNo};
      layout.escape_button = kIdNo;
      break;
    case kMbRetryCancel:
      layout.buttons = {kIdRetry, kIdCancel};
      layout.escape_button = kIdCancel;
      break;
    default:
      layout.buttons = {kIdOk};
      layout.escape_button = kIdOk;
      break;
  }
  switch (style & 0x70) {
    case kMbIconError: layout.icon = QMessageBox::Critical; break;
    case kMbIconQuestion: layout.icon = QMessageBox::Question; break;
    case kMbIconExclamation: layout.icon = QMessageBox::Warning; break;
    case kMbIconInformation: layout.icon = QMessageBox::Information; break;
    default: layout.icon = QMessageBox::NoIcon; break;
  }
  // A default-button number beyond the buttons falls back to the first.
  int index = (style >> 8) & 0x3;
  layout.default_button = layout.buttons.value(index, layout.buttons.first());
  return layout;
}

CenteredMessageBox::CenteredMessageBox(QWidget* owner, const QString& text, int style, const QString& caption)
    : QMessageBox(owner != nullptr ? owner->window() : nullptr), owner_(owner) {
  MessageBoxLayout layout = LayoutOfMessageBoxStyle(style);
  // An empty title would be replaced by the program's name; one blank keeps the bar empty.
  setWindowTitle(caption.isEmpty() ? QStringLiteral(" ") : caption);
  // Messages hold file names and user input: never read them as markup.
  setTextFormat(Qt::PlainText);
  setText(BreakableText(TextForMessageBox(text)));
  setIcon(layout.icon);
  for (int id : layout.buttons) buttons_.append(std::pair<int, QAbstractButton*>(id, addButton(StandardButtonOf(id))));
  setDefaultButton(qobject_cast<QPushButton*>(ButtonOf(layout.default_button)));
  // Without an escape button Qt picks one itself; a box without one ignores
  // Escape and the close button, as the style asks.
  if (layout.escape_button != 0) setEscapeButton(ButtonOf(layout.escape_button));
  else setEscapeButton(static_cast<QAbstractButton*>(nullptr));
}

void CenteredMessageBox::FitScreen() {
  const QSize room = ScreenFit::Room(this);
  if (room.isEmpty()) return;
  // Qt lets a text that it must wrap anywhere (a long path) make the box as
  // wide as a small screen, frame not counted: narrower, the text wraps again.
  if (width() > room.width()) {
    QLayout* box_layout = layout();
    const int height_for_room = box_layout != nullptr && box_layout->hasHeightForWidth()
                                    ? box_layout->totalHeightForWidth(room.width())
                                    : height();
    setFixedSize(room.width(), std::max(height(), height_for_room));
  }
  // A text of more lines than the screen has room for scrolls, the buttons
  // staying in view below it.
  auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (height() <= room.height() || label == nullptr || grid == nullptr) return;
  if (findChild<QScrollArea*>(QStringLiteral("scrMessage")) != nullptr) return;
  // The box lays itself out again from its layout's minimum whenever the
  // layout changes: the scroll area's minimum is what the box is to show.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int width_now = std::min(width() + bar, room.width());
  const QSize around(width() - label->width(), height() - label->height());
  auto* area = new QScrollArea(this);
  area->setObjectName(QStringLiteral("scrMessage"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMinimumSize(width_now - around.width(), room.height() - around.height());
  delete grid->replaceWidget(label, area);
  area->setWidget(label);
  setFixedSize(width_now, room.height());
}

int CenteredMessageBox::IdOf(const QAbstractButton* button) const {
  for (const auto& [id, candidate] : buttons_)
    if (candidate == button) return id;
  return 0;
}

QAbstractButton* CenteredMessageBox::ButtonOf(int id) const {
  for (const auto& [candidate_id, button] : buttons_)
    if (candidate_id == id) return button;
  return nullptr;
}

int CenteredMessageBox::Result() const {
  int id = IdOf(clickedButton());
  return id != 0 ? id : kIdCancel;
}

bool CenteredMessageBox::event(QEvent* event) {
  // The base class lays the box out again at each change of its layout (and
  // of font or style), from the screen's size: it fits the screen again.
  const bool handled = QMessageBox::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) FitScreen();
  return handled;
}

void CenteredMessageBox::showEvent(QShowEvent* event) {
  // The base class settles the box's size when it is shown; only then is its
  // centre known.
  QMessageBox::showEvent(event);
  if (event->spontaneous()) return;
  FitScreen();
  QRect area = WindowRect(owner_);
  if (!area.isValid()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    area = screen != nullptr ? screen->geometry() : QRect();
  }
  QSize size = frameGeometry().size();
  move(area.left() + area.width() / 2 - size.width() / 2, area.top() + area.height() / 2 - size.height() / 2);
}

}  // namespace sorvel
