// Every window of the program on a small screen at a large scale (the build
// runs these tests with QT_SCALE_FACTOR 1.5 on a 1366×768 screen and 2 on a
// 1920×1080 one, see SorvelGui.cmake): its minimum size and frame fit the
// screen's available area, every visible control on each of its pages lies
// within the window or a scroll area's reach, and no text shows as boxes.
// Pictures of the main window and the copy and write-image dialogs on the
// laptop's screen at 150 %.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "gui/foundation/screen_fit.h"
#include "gui/workspace/every_form_test_support.h"
#include "testing/gui/screenshot.h"
#include "testing/gui/window_reach.h"

namespace sorvel {
namespace {

class EveryFormSmallScreen : public testing::EveryFormRig, public ::testing::WithParamInterface<testing::FormRow> {
 protected:
  // As the program: every window fits its screen when it is shown.
  void SetUp() override {
    testing::EveryFormRig::SetUp();
    ScreenFit::Install();
  }
};

TEST_P(EveryFormSmallScreen, FitsTheScreenWithEveryControlInReach) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  RecordProperty("screen", QStringLiteral("%1x%2 at %3")
                               .arg(screen->availableGeometry().width())
                               .arg(screen->availableGeometry().height())
                               .arg(screen->devicePixelRatio())
                               .toStdString());
  int looks = 0;
  GetParam().show(*this, [&](QWidget* window) {
    testing::LookAtEveryPage(window, [&](QWidget* page) {
      ++looks;
      EXPECT_EQ(testing::OffScreen(page).toStdString(), "");
      EXPECT_EQ(testing::OutOfReach(page).join(QLatin1Char('\n')).toStdString(), "");
      EXPECT_EQ(testing::CutTexts(page).join(QLatin1Char('\n')).toStdString(), "");
      EXPECT_EQ(testing::TextsDrawnAsBoxes(page).join(QLatin1Char('\n')).toStdString(), "");
    });
  });
  EXPECT_GT(looks, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryFormSmallScreen, ::testing::ValuesIn(testing::EveryForm()),
                         [](const auto& info) { return std::string(info.param.name); });

// The laptop's pictures (taken under Xvfb on a 1366×768 screen at 150 %),
// each window fitting that screen with its labels whole.
class EveryFormLaptopScreenshot : public testing::EveryFormRig {
 protected:
  void SetUp() override {
    testing::EveryFormRig::SetUp();
    ScreenFit::Install();
  }
  void Take(const char* form, const QString& name) {
    for (const testing::FormRow& row : testing::EveryForm()) {
      if (std::string(row.name) != form) continue;
      row.show(*this, [&](QWidget* window) {
        EXPECT_FALSE(testing::SaveScreenshot(window, name).isEmpty());
        // On the laptop's real screen too: within it to its last device
        // pixel, every label whole.
        EXPECT_EQ(testing::OffScreen(window).toStdString(), "");
        EXPECT_EQ(testing::CutTexts(window).join(QLatin1Char('\n')).toStdString(), "");
      });
      return;
    }
    ADD_FAILURE() << "no form " << form;
  }
};

TEST_F(EveryFormLaptopScreenshot, MainForm) { Take("MainForm", QStringLiteral("MainForm-Laptop150")); }
TEST_F(EveryFormLaptopScreenshot, DiscCopyForm) { Take("DiscCopyForm", QStringLiteral("DiscCopyForm-Laptop150")); }
TEST_F(EveryFormLaptopScreenshot, DiscWriteForm) { Take("DiscWriteForm", QStringLiteral("DiscWriteForm-Laptop150")); }

}  // namespace
}  // namespace sorvel
