#include "testing/gui/window_reach.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGlyphRun>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTextLayout>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>

namespace sorvel::testing {
namespace {

QString SizeText(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

QString RectText(const QRect& rect) {
  return QStringLiteral("(%1,%2 %3)").arg(rect.x()).arg(rect.y()).arg(SizeText(rect.size()));
}

// The object names from the window down to `widget` (its class where it has no name).
QString PathOf(const QWidget* widget) {
  QStringList names;
  for (const QWidget* w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
    names.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
  }
  return names.join(QLatin1Char('/'));
}

// Inside an item view (its viewport's editors, header sections): the view
// itself is looked at, not what it lays out.
bool InsideItemView(const QWidget* widget) {
  for (const QWidget* up = widget->parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget()) {
    if (qobject_cast<const QAbstractItemView*>(up) != nullptr) return true;
  }
  return false;
}

// A widget a user looks at or works with, which must have room.
bool IsControl(const QWidget* widget) {
  if (widget->focusPolicy() != Qt::NoFocus) return true;
  const auto* label = qobject_cast<const QLabel*>(widget);
  return label != nullptr && !label->text().isEmpty();
}

// The widget of the scroll area whose viewport holds `widget`, if it is one.
const QScrollArea* ScrolledBy(const QWidget* widget) {
  const QWidget* viewport = widget->parentWidget();
  if (viewport == nullptr) return nullptr;
  const auto* area = qobject_cast<const QScrollArea*>(viewport->parentWidget());
  return area != nullptr && area->viewport() == viewport && area->widget() == widget ? area : nullptr;
}

// Whether the non-ASCII characters of `text` are all drawn by `font` or a
// font it falls back to: glyph 0 is the box that stands for a missing one.
bool DrawnWhole(const QString& text, const QFont& font) {
  QString wide;
  for (QChar c : text) {
    if (c.unicode() > 0x7F && c.isPrint() && !c.isSpace()) wide += c;
  }
  if (wide.isEmpty()) return true;
  QTextLayout layout(wide, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return false;
    }
  }
  return true;
}

// The texts a widget shows itself (an item view's rows and header included).
QStringList ShownTexts(const QWidget* widget) {
  QStringList texts;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) texts << edit->text() << edit->placeholderText();
  if (const auto* group = qobject_cast<const QGroupBox*>(widget)) texts << group->title();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  }
  if (const auto* tabs = qobject_cast<const QTabBar*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
  }
  if (const auto* tree = qobject_cast<const QTreeWidget*>(widget)) {
    for (int c = 0; c < tree->columnCount(); ++c) texts << tree->headerItem()->text(c);
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it != nullptr; ++it) {
      for (int c = 0; c < tree->columnCount(); ++c) texts << (*it)->text(c);
    }
  }
  if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  }
  return texts;
}

// `rect` in device pixels at `ratio`, as the window system gets a window's.
QRect DevicePixels(const QRect& rect, qreal ratio) {
  return {QPoint(qRound(rect.x() * ratio), qRound(rect.y() * ratio)),
          QSize(qRound(rect.width() * ratio), qRound(rect.height() * ratio))};
}

}  // namespace

QString OffScreen(const QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return QStringLiteral("no screen");
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  const QSize frame_extra = frame.size() - window->size();
  const QSize minimum = window->minimumSize() + frame_extra;
  QStringList faults;
  if (!area.contains(frame)) faults << QStringLiteral("frame ") + RectText(frame) + QStringLiteral(" outside ") + RectText(area);
  if (minimum.width() > area.width() || minimum.height() > area.height()) {
    faults << QStringLiteral("minimum ") + SizeText(minimum) + QStringLiteral(" larger than ") + SizeText(area.size());
  }
  // The area's size is rounded to whole device-independent pixels: the
  // frame must fit the screen's device pixels too (a picture of the whole
  // screen has their number).
  const qreal ratio = screen->devicePixelRatio();
  const QRect device_screen(DevicePixels(screen->geometry(), ratio).topLeft(), screen->grabWindow(0).size());
  const QRect device_frame = DevicePixels(frame, ratio);
  if (!(DevicePixels(area, ratio) & device_screen).contains(device_frame)) {
    faults << QStringLiteral("frame in device pixels ") + RectText(device_frame) + QStringLiteral(" outside ") +
                  RectText(device_screen);
  }
  return faults.join(QStringLiteral("; "));
}

QStringList OutOfReach(QWidget* window) {
  QStringList faults;
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->isWindow() || widget->window() != window || !widget->isVisible() || InsideItemView(widget)) continue;
    if (widget->size().isEmpty()) {
      if (IsControl(widget)) faults << PathOf(widget) + QStringLiteral(" has no room");
      continue;
    }
    // Up through the parents: each holds the whole rectangle, or scrolls it into view.
    QRect rect = widget->rect();
    for (const QWidget* at = widget; at != window;) {
      if (const QScrollArea* area = ScrolledBy(at)) {
        rect = area->rect();
        at = area;
        continue;
      }
      rect.translate(at->pos());
      const QWidget* parent = at->parentWidget();
      if (!parent->rect().contains(rect)) {
        faults << PathOf(widget) + QStringLiteral(" ") + RectText(rect) + QStringLiteral(" outside ") + PathOf(parent) +
                      QStringLiteral(" ") + RectText(parent->rect());
        break;
      }
      at = parent;
    }
  }
  return faults;
}

QStringList CutTexts(QWidget* window) {
  QStringList faults;
  for (const QLabel* label : window->findChildren<QLabel*>()) {
    if (label->window() != window || !label->isVisible() || label->text().isEmpty() || InsideItemView(label)) continue;
    const QSize hint = label->minimumSizeHint();
    const QSize needs(hint.width(), label->wordWrap() ? label->heightForWidth(label->width()) : hint.height());
    if (label->width() < needs.width() || label->height() < needs.height()) {
      faults << PathOf(label) + QStringLiteral(" needs ") + SizeText(needs) + QStringLiteral(", has ") +
                    SizeText(label->size());
    }
    // Its columns that its parents show, up to the window (rows a scroll
    // area has out of view are scrolled to, not cut).
    int left = 0;
    int right = label->width();
    for (const QWidget* at = label; at != window; at = at->parentWidget()) {
      left = std::max(left + at->x(), 0);
      right = std::min(right + at->x(), at->parentWidget()->width());
    }
    if (right - left < label->width()) {
      faults << PathOf(label) + QStringLiteral(" shows ") + QString::number(std::max(right - left, 0)) +
                    QStringLiteral(" of its ") + QString::number(label->width()) + QStringLiteral(" columns");
    }
  }
  return faults;
}

QStringList TextsDrawnAsBoxes(QWidget* window) {
  QStringList faults;
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (const QWidget* widget : widgets) {
    if (widget->window() != window || !widget->isVisible()) continue;
    for (const QString& text : ShownTexts(widget)) {
      if (!DrawnWhole(text, widget->font())) faults << PathOf(widget) + QStringLiteral(": ") + text;
    }
  }
  return faults;
}

}  // namespace sorvel::testing
