#include "gui/foundation/screen_fit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace sorvel {
namespace {

// Dynamic properties of a widget whose minimum height gives way.
constexpr const char* kPreferredHeight = "sorvelScreenFitHeight";
constexpr const char* kLeastHeight = "sorvelScreenFitLeast";
// The maximum size a window's form set, before it gave way to a screen.
constexpr const char* kPreferredMaximum = "sorvelScreenFitMaximum";
// Set on a window once it follows its screen's changes.
constexpr const char* kFollowsScreen = "sorvelScreenFitFollows";

// How often the yielding minimums are lowered again when the first round
// did not give the window all it needed (a minimum in a pane that keeps a
// share of its splitter gives the window only that share).
constexpr int kYieldRounds = 4;

// The windows this filter fits: the program's windows and dialogs, not
// popups, tool tips and the like, which Qt places itself.
bool IsFittedWindow(const QWidget* widget) {
  if (!widget->isWindow()) return false;
  const Qt::WindowType type = widget->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// The frame the window system draws around `window`: as it reported it, and
// a title bar's height at least while it reported none (before the window is
// first mapped, or on a platform without frames).
QMargins FrameMargins(const QWidget* window) {
  const QRect inner = window->geometry();
  const QRect outer = window->frameGeometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  if (!window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
    frame.setTop(std::max(frame.top(), window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window)));
  }
  return frame;
}

// The smallest size the window's content can take without overlapping:
// the layout's minimum, or the window's own where it has set a larger one.
// The layouts are brought up to date first, the innermost first, so that a
// minimum changed deep inside counts at once.
QSize ContentMinimum(QWidget* window) {
  QLayout* layout = window->layout();
  if (layout == nullptr) return window->minimumSize();
  const QList<QWidget*> children = window->findChildren<QWidget*>();
  for (auto child = children.crbegin(); child != children.crend(); ++child) {
    if ((*child)->layout() != nullptr && (*child)->window() == window) (*child)->layout()->activate();
  }
  layout->activate();
  return window->minimumSize().expandedTo(layout->totalMinimumSize());
}

// The length in device-independent pixels that a screen's `length` surely
// holds at the scale `ratio`. That length is rounded from the screen's size in
// device pixels, and a window as long as it may take a device pixel more than
// the screen has (at 150 % a 1366-pixel screen is 911 long, and a window 911
// long takes 1367 pixels).
int SureLength(int length, qreal ratio) {
  // The fewest device pixels that round to `length`; a window takes
  // qRound(its length × ratio) of them. The small term absorbs the error of
  // a product or quotient that should be whole.
  constexpr qreal kError = 1e-6;
  const qreal least = std::ceil((length - 0.5) * ratio - kError);
  return static_cast<int>(std::ceil((least + 0.5) / ratio - kError)) - 1;
}

QList<QWidget*> YieldingWidgets(QWidget* window) {
  QList<QWidget*> widgets;
  for (QWidget* child : window->findChildren<QWidget*>()) {
    if (child->window() == window && child->property(kPreferredHeight).isValid()) widgets << child;
  }
  return widgets;
}

// Puts the yielding minimums back to their preferred heights, then lowers
// them until the window's minimum height is `room` or none can give more.
void Yield(QWidget* window, int room) {
  const QList<QWidget*> widgets = YieldingWidgets(window);
  if (widgets.isEmpty()) return;
  for (QWidget* widget : widgets) widget->setMinimumHeight(widget->property(kPreferredHeight).toInt());
  for (int round = 0; round < kYieldRounds; ++round) {
    int excess = ContentMinimum(window).height() - room;
    if (excess <= 0) return;
    bool gave = false;
    for (QWidget* widget : widgets) {
      const int least = widget->property(kLeastHeight).toInt();
      const int now = widget->minimumHeight();
      const int give = std::min(excess, now - least);
      if (give <= 0) continue;
      widget->setMinimumHeight(now - give);
      excess -= give;
      gave = true;
      if (excess <= 0) break;
    }
    if (!gave) return;
  }
}

// Takes out of the column `layout` its last item when that is a row of
// command buttons (push buttons and room between them only, or a button box).
QLayoutItem* TakeButtonRow(QLayout* layout) {
  auto* column = qobject_cast<QBoxLayout*>(layout);
  if (column == nullptr || column->count() == 0 || column->direction() != QBoxLayout::TopToBottom) return nullptr;
  QLayoutItem* last = column->itemAt(column->count() - 1);
  bool buttons = qobject_cast<QDialogButtonBox*>(last->widget()) != nullptr;
  if (QLayout* row = last->layout(); row != nullptr && row->count() > 0) {
    buttons = true;
    for (int i = 0; i < row->count() && buttons; ++i) {
      QLayoutItem* item = row->itemAt(i);
      buttons = item->spacerItem() != nullptr || qobject_cast<QPushButton*>(item->widget()) != nullptr;
    }
  }
  return buttons ? column->takeAt(column->count() - 1) : nullptr;
}

// The widgets a layout item holds, its nested layouts' included.
QList<QWidget*> WidgetsOf(QLayoutItem* item) {
  if (item == nullptr) return {};
  if (item->widget() != nullptr) return {item->widget()};
  QList<QWidget*> widgets;
  if (QLayout* layout = item->layout()) {
    for (int i = 0; i < layout->count(); ++i) widgets += WidgetsOf(layout->itemAt(i));
  }
  return widgets;
}

// Moves the window's content into a scroll area; false when it is there
// already or the window has no content this can move. A message box lays
// itself out again at each change and keeps its own layout.
bool WrapInScrollArea(QWidget* window) {
  if (window->findChild<QScrollArea*>(QLatin1String(ScreenFit::kScrollAreaName), Qt::FindDirectChildrenOnly) !=
      nullptr) {
    return false;
  }
  if (qobject_cast<QMessageBox*>(window) != nullptr) return false;
  auto* main = qobject_cast<QMainWindow*>(window);
  if (main == nullptr ? window->layout() == nullptr : main->centralWidget() == nullptr) return false;

  auto* area = new QScrollArea;
  area->setObjectName(QLatin1String(ScreenFit::kScrollAreaName));
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  if (main != nullptr) {
    area->setWidget(main->takeCentralWidget());
    main->setCentralWidget(area);
    return true;
  }
  auto* content = new QWidget;
  // The window's own minimum (a fixed size) is its content's now.
  content->setMinimumSize(window->minimumSize());
  window->setMinimumSize(0, 0);
  // A dialog's row of command buttons at its foot stays in view below.
  QLayoutItem* buttons = TakeButtonRow(window->layout());
  const QList<QWidget*> in_buttons = WidgetsOf(buttons);
  // The layout goes over with the controls it manages; any other child
  // (placed by hand) follows where it stood.
  const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  content->setLayout(window->layout());
  for (QWidget* child : children) {
    if (child->isWindow() || child->parentWidget() != window || in_buttons.contains(child)) continue;
    const bool hidden = child->isHidden();
    const QRect where = child->geometry();
    child->setParent(content);
    child->setGeometry(where);
    child->setHidden(hidden);
  }
  area->setWidget(content);
  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(area, 1);
  if (buttons != nullptr) {
    // With the margins the content keeps around it.
    const QMargins margins = content->layout()->contentsMargins();
    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
    if (QLayout* row = buttons->layout()) {
      foot->addLayout(row);
    } else {
      foot->addWidget(buttons->widget());
      delete buttons;
    }
    outer->addLayout(foot);
  }
  return true;
}

// The size that shows a wrapped window's whole content where the room
// allows: its content's minimum, what lies around the scroll area (a main
// window's bars), and the scroll bar that the other direction may need.
QSize WrappedSize(QWidget* window, QSize wanted, const QSize& room) {
  auto* area = window->findChild<QScrollArea*>(QLatin1String(ScreenFit::kScrollAreaName));
  if (area == nullptr || area->widget() == nullptr) return wanted;
  const QSize content = area->widget()->minimumSizeHint().expandedTo(area->widget()->minimumSize());
  const QSize around = (ContentMinimum(window) - area->minimumSizeHint()).expandedTo(QSize(0, 0));
  const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
  QSize whole = content + around;
  if (whole.height() > room.height()) whole.rwidth() += bar;
  if (whole.width() > room.width()) whole.rheight() += bar;
  return wanted.expandedTo(whole);
}

void FollowScreen(QWidget* window) {
  QWindow* handle = window->windowHandle();
  if (handle == nullptr || window->property(kFollowsScreen).toBool()) return;
  window->setProperty(kFollowsScreen, true);
  QPointer<QWidget> guarded(window);
  QObject::connect(handle, &QWindow::screenChanged, window, [guarded] {
    if (guarded && guarded->isVisible()) ScreenFit::Fit(guarded);
  });
}

}  // namespace

void ScreenFit::Install() {
  static QPointer<ScreenFit> installed;
  if (installed || qApp == nullptr) return;
  installed = new ScreenFit(qApp);
  qApp->installEventFilter(installed);
}

void ScreenFit::SetYieldingMinimumHeight(QWidget* widget, int height, int least) {
  widget->setProperty(kPreferredHeight, height);
  widget->setProperty(kLeastHeight, std::min(least, height));
  widget->setMinimumHeight(height);
  // A window on screen fits again with the new height.
  QWidget* window = widget->window();
  if (window != widget && window->isVisible() && IsFittedWindow(window)) Fit(window);
}

QSize ScreenFit::Room(const QWidget* window) {
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const QMargins frame = FrameMargins(window);
  const QSize area = screen->availableGeometry().size();
  const qreal ratio = screen->devicePixelRatio();
  return QSize(SureLength(area.width(), ratio), SureLength(area.height(), ratio)) -
         QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void ScreenFit::Fit(QWidget* window) {
  if (window == nullptr || !IsFittedWindow(window)) return;
  FollowScreen(window);
  const QSize room = Room(window);
  if (room.isEmpty()) return;
  Yield(window, room.height());
  QSize wanted = window->size();
  const QSize minimum = ContentMinimum(window);
  if ((minimum.width() > room.width() || minimum.height() > room.height()) && WrapInScrollArea(window)) {
    wanted = WrappedSize(window, wanted, room);
  }
  // A fixed size (or any maximum the form set) larger than the room gives
  // way too, and comes back on a screen with room for it.
  QSize maximum = window->maximumSize();
  if (maximum != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
    if (!window->property(kPreferredMaximum).isValid()) window->setProperty(kPreferredMaximum, maximum);
    maximum = window->property(kPreferredMaximum).toSize();
    window->setMaximumSize(maximum.boundedTo(room.expandedTo(window->minimumSize())));
  }
  // A maximised or full-screen window is the window system's to size.
  if ((window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) return;
  const QMargins frame = FrameMargins(window);
  QRect outer = window->frameGeometry();
  const QSize size = wanted.boundedTo(room).expandedTo(window->minimumSize());
  if (size != window->size()) {
    window->resize(size);
    // Shrunk about its centre, as it was placed.
    const QPoint centre = outer.center();
    outer.setSize(size.grownBy(frame));
    outer.moveCenter(centre);
  }
  if (!window->testAttribute(Qt::WA_Moved) || window->screen() == nullptr) return;
  // A window the program placed: its whole frame inside the available area.
  const QRect area = window->screen()->availableGeometry();
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  if (outer.topLeft() != window->pos()) window->move(outer.topLeft());
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  // A window the window system shows again (restored from an icon) keeps
  // what it was given at its first showing.
  if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (IsFittedWindow(widget)) Fit(widget);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace sorvel
