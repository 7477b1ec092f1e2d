// Every window of the program fits the available area of its screen (a
// 1366×768 laptop at 150 % leaves 910×512 of it), with every control
// reachable. One filter for the whole application, installed by the program:
// each time a window is shown, and when it moves to another screen,
//  1. the minimum heights that its form lets give way (SetYieldingMinimumHeight)
//     give as far as the area asks, down to their least;
//  2. when the window's minimum size still exceeds the area, its content goes
//     into a scroll area (a main window's central widget, a dialog's layout
//     with the controls it manages);
//  3. its size is bounded by the area, and a window placed by the program is
//     moved inside it.
// A window that fits keeps its size and content as its form made them. Room
// is kept for the window's frame: its margins once the window system told
// them, at least a title bar's height before.
#pragma once

#include <QObject>
#include <QSize>

class QScreen;
class QWidget;

namespace sorvel {

class ScreenFit final : public QObject {
 public:
  explicit ScreenFit(QObject* parent = nullptr) : QObject(parent) {}

  // Installs one filter on the running application (once; later calls do nothing).
  static void Install();

  // Sets `widget`'s minimum height to `height` where its window fits its
  // screen with it; where the window would not, the minimum gives way as far
  // as needed, down to `least`.
  static void SetYieldingMinimumHeight(QWidget* widget, int height, int least);

  // The size a window of `window`'s frame may take on its screen: the
  // screen's available area less the frame, in whole device-independent
  // pixels that the screen's device pixels hold.
  static QSize Room(const QWidget* window);

  // Fits the top-level `window` to its screen now (the filter calls it).
  static void Fit(QWidget* window);

  // The name of the scroll area that takes a window's content.
  static constexpr const char* kScrollAreaName = "scrScreenFit";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace sorvel
