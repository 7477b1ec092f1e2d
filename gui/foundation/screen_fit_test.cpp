// Windows larger than the test screen (offscreen, whatever its size) fit it
// once shown: the minimums that may give give first, then the content
// scrolls; a window that fits keeps its size and content.
#include "gui/foundation/screen_fit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "testing/gui/window_reach.h"

namespace sorvel {
namespace {

// The primary screen's available area; each case sizes its block against it, so windows exceed the
// offscreen screen whatever size it reports.
QSize Available() { return QGuiApplication::primaryScreen()->availableGeometry().size(); }

// A dialog of a text box, a block of `block` as its minimum size, and a row
// of buttons (in a button box with `box`).
std::unique_ptr<QDialog> DialogWithBlock(const QSize& block, bool box = false) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setObjectName(QStringLiteral("Dialog"));
  auto* column = new QVBoxLayout(dialog.get());
  auto* edit = new QLineEdit(dialog.get());
  edit->setObjectName(QStringLiteral("txtName"));
  column->addWidget(edit);
  // The block's minimum size drives the dialog's minimum size; stretch factor 1 lets it take any
  // extra height.
  auto* block_widget = new QListWidget(dialog.get());
  block_widget->setObjectName(QStringLiteral("lstBlock"));
  block_widget->setMinimumSize(block);
  column->addWidget(block_widget, 1);
  // Both a plain row and a button box are made; the one the `box` choice leaves unused is deleted
  // below, so the dialog holds only one row of buttons.
  auto* row = new QHBoxLayout;
  auto* buttons = new QDialogButtonBox(dialog.get());
  row->addStretch(1);
  // Both names begin with 'c', which the test uses to tell buttons from the text box.
  for (const char* name : {"cmdStart", "cmdEnd"}) {
    auto* button = new QPushButton(QString::fromLatin1(name), dialog.get());
    button->setObjectName(QLatin1String(name));
    if (box) {
      buttons->addButton(button, QDialogButtonBox::ActionRole);
    } else {
      row->addWidget(button);
    }
  }
  if (box) {
    // With the box, the row holds nothing but its stretch and was never added to a layout, so it
    // is deleted here.
    delete row;
    column->addWidget(buttons);
  } else {
    delete buttons;
    column->addLayout(row);
  }
  return dialog;
}

struct FitCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
  bool scrolls;       // the content went into a scroll area
  bool keeps_size;    // the size it had before it was shown
  bool buttons_stay;  // its row of command buttons stays in view below the scroll area
};

// Lets gtest print a case by its name rather than by the bytes of the struct.
void PrintTo(const FitCase& fit, std::ostream* out) { *out << fit.name; }

class ScreenFitTest : public ::testing::TestWithParam<FitCase> {
 protected:
  // Every case calls Install; only the first call installs the filter, so one filter serves the
  // whole suite.
  void SetUp() override { ScreenFit::Install(); }
};

TEST_P(ScreenFitTest, WindowFitsItsScreenWithEveryControlReachable) {
  std::unique_ptr<QWidget> window = GetParam().make();
  // Taken before show(), since fitting happens when the window is shown.
  const QSize before = window->size();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Lets pending events run before the checks, so they see the window as fitted.
  QApplication::processEvents();
  // Compared as strings against "", so a failure prints whatever is off screen or out of reach.
  EXPECT_EQ(testing::OffScreen(window.get()).toStdString(), "");
  EXPECT_EQ(testing::OutOfReach(window.get()).join(QLatin1Char('\n')).toStdString(), "");
  const QSize room = ScreenFit::Room(window.get());
  EXPECT_LE(window->width(), room.width());
  EXPECT_LE(window->height(), room.height());
  // Found by the fixed name ScreenFit gives its scroll area.
  auto* area = window->findChild<QScrollArea*>(QLatin1String(ScreenFit::kScrollAreaName));
  EXPECT_EQ(area != nullptr, GetParam().scrolls);
  if (GetParam().keeps_size) {
    EXPECT_EQ(window->size(), before);
  }
  // Every control is still there, in the scroll area where the content
  // went, but for a dialog's buttons, which stay in view below it.
  for (const char* name : {"txtName", "cmdStart", "cmdEnd"}) {
    QWidget* control = window->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_TRUE(control->isVisible()) << name;
    // Buttons are the names beginning with 'c'; "txtName" is the only other control checked.
    const bool button = name[0] == 'c';
    if (area != nullptr) {
      // Inside the scroll area unless it is a button expected to stay in view below it.
      EXPECT_EQ(area->isAncestorOf(control), !(button && GetParam().buttons_stay)) << name;
    }
    if (button && GetParam().buttons_stay) {
      // The button's rectangle, mapped into window coordinates, must lie wholly inside the window.
      EXPECT_TRUE(window->rect().contains(QRect(control->mapTo(window.get(), QPoint()), control->size()))) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ScreenFitTest,
    ::testing::Values(
        FitCase{"FitsAsItIs",
                [] {
                  auto dialog = DialogWithBlock(QSize(100, 100));
                  // A 100×100 block in a 300×250 dialog fits any plausible screen, so nothing
                  // changes.
                  dialog->resize(300, 250);
                  return std::unique_ptr<QWidget>(std::move(dialog));
                },
                false, true, false},
        FitCase{"TallerThanTheScreen",
                [] { return std::unique_ptr<QWidget>(DialogWithBlock(QSize(100, Available().height() + 200))); },
                true, false, true},
        FitCase{"WiderThanTheScreen",
                [] { return std::unique_ptr<QWidget>(DialogWithBlock(QSize(Available().width() + 200, 100))); },
                true, false, true},
        FitCase{"LargerThanTheScreenBothWays",
                [] { return std::unique_ptr<QWidget>(DialogWithBlock(Available() + QSize(300, 300))); }, true, false, true},
        FitCase{"ButtonBoxTallerThanTheScreen",
                [] { return std::unique_ptr<QWidget>(DialogWithBlock(QSize(100, Available().height()), true)); },
                true, false, true},
        FitCase{"FixedSizeThatFits",
                [] {
                  auto dialog = DialogWithBlock(QSize(100, 100));
                  // Minimum equals maximum here, yet a fixed size that fits is still kept.
                  dialog->setFixedSize(dialog->sizeHint());
                  return std::unique_ptr<QWidget>(std::move(dialog));
                },
                false, true, false},
        FitCase{"FixedSizeTallerThanTheScreen",
                [] {
                  auto dialog = DialogWithBlock(QSize(100, Available().height()));
                  // Even a fixed size taller than the area ends in scrolling, with the size
                  // changed.
                  dialog->setFixedSize(dialog->sizeHint());
                  return std::unique_ptr<QWidget>(std::move(dialog));
                },
                true, false, true},
        FitCase{"MainWindowTallerThanTheScreen",
                [] {
                  auto window = std::make_unique<QMainWindow>();
                  window->menuBar()->addMenu(QStringLiteral("File"));
                  auto dialog = DialogWithBlock(QSize(100, Available().height()));
                  QWidget* central = new QWidget;
                  // The dialog's layout moves to the central widget with its controls; the whole
                  // central widget then scrolls, buttons included, so buttons_stay is false.
                  central->setLayout(dialog->layout());  // the dialog's controls go with it
                  window->setCentralWidget(central);
                  return std::unique_ptr<QWidget>(std::move(window));
                },
                true, false, false},
        FitCase{"YieldingMinimumGivesWhatTheScreenAsks",
                [] {
                  auto dialog = DialogWithBlock(QSize(100, 50));
                  // The preferred minimum is 100 above the area's height but may fall to 50, so
                  // the window fits without scrolling.
                  ScreenFit::SetYieldingMinimumHeight(dialog->findChild<QWidget*>(QStringLiteral("lstBlock")),
                                                      Available().height() + 100, 50);
                  return std::unique_ptr<QWidget>(std::move(dialog));
                },
                false, false, false},
        FitCase{"YieldingMinimumThatCannotGiveEnoughScrolls",
                [] {
                  auto dialog = DialogWithBlock(QSize(100, 50));
                  // The least it may fall to is the full area height, which together with the
                  // other controls still exceeds the area, so the content scrolls.
                  ScreenFit::SetYieldingMinimumHeight(dialog->findChild<QWidget*>(QStringLiteral("lstBlock")),
                                                      Available().height() + 100, Available().height());
                  return std::unique_ptr<QWidget>(std::move(dialog));
                },
                true, false, true},
        FitCase{"PlacedPartlyOffTheScreen",
                [] {
                  auto dialog = DialogWithBlock(QSize(100, 100));
                  dialog->resize(300, 250);
                  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
                  // With its 300×250 size, the dialog reaches 200 past the area's right edge and
                  // 150 past its bottom; it must be moved inside, keeping its size.
                  dialog->move(area.right() - 100, area.bottom() - 100);
                  return std::unique_ptr<QWidget>(std::move(dialog));
                },
                false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A yielding minimum gives no more than the screen asks, and takes its
// preferred height back where the window fits with it.
TEST(ScreenFitYieldTest, GivesOnlyWhatTheScreenAsks) {
  ScreenFit::Install();
  auto dialog = DialogWithBlock(QSize(100, 50));
  QWidget* block = dialog->findChild<QWidget*>(QStringLiteral("lstBlock"));
  ScreenFit::SetYieldingMinimumHeight(block, Available().height() + 100, 50);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  const QSize room = ScreenFit::Room(dialog.get());
  // The yielding minimum gives only until the dialog's minimum height exactly fills the room.
  EXPECT_EQ(dialog->minimumHeight(), room.height());
  // It stops above its least of 50, so it gave no more than the screen asked.
  EXPECT_GT(block->minimumHeight(), 50);
  // On screen, a smaller preferred height that fits is kept whole.
  ScreenFit::SetYieldingMinimumHeight(block, 120, 50);
  EXPECT_EQ(block->minimumHeight(), 120);
  // With 120 the dialog no longer needs the whole room.
  EXPECT_LT(dialog->minimumHeight(), room.height());
}

}  // namespace
}  // namespace sorvel
