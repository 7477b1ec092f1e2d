// What a user can see and reach of a window on its screen: the window's
// frame and minimum size against the screen's available area, controls cut
// off by their window or a parent (a scroll area's content counts as reached,
// the scroll bars bring it into view), and texts whose characters no font on
// the machine draws (shown as boxes).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace sorvel::testing {

// Empty when the top-level `window`'s frame lies within the available area
// of its screen, in device-independent pixels and in the screen's device
// pixels, and its minimum size, frame included, fits that area; else what
// does not fit, with the sizes.
QString OffScreen(const QWidget* window);

// The visible widgets of `window` that lie partly outside their window or a
// parent (so part of them cannot be seen or reached), or have no room at all,
// each as its path of object names and its rectangle. Item views' own inner
// widgets are not looked at.
QStringList OutOfReach(QWidget* window);

// The visible labels of `window` that do not show their whole text, each as
// its path of object names with what it needs and has: a label smaller than
// its text (narrower than its widest line or word, or, wrapping, lower than
// its lines at its width), or cut at a side by a parent, a scroll area's view
// included (a label is read at a glance, not scrolled across).
QStringList CutTexts(QWidget* window);

// The texts of `window`'s visible widgets (captions, labels, boxes, tabs,
// list rows and headers) with a character that their font, and every font
// it falls back to, lacks.
QStringList TextsDrawnAsBoxes(QWidget* window);

}  // namespace sorvel::testing
