// Every access key that a window of the program shows reaches a control, on
// each page of the window: Alt and the underlined letter of a label puts the
// focus on the box the label names, that of a frame's title into the frame;
// a button and a check box hold their letter as their shortcut. A caption
// that shows a letter in brackets as an access key ("(R)") holds it as one.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <string>
#include <utility>

#include "gui/workspace/every_form_test_support.h"

namespace sorvel {
namespace {

QString PathOf(const QWidget* widget) {
  return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
}

// Whether the focus is on `target`, the widget it hands its focus to, or inside it.
bool HasFocusOn(const QWidget* target) {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return false;
  for (const QWidget* w = target; w != nullptr; w = w->focusProxy()) {
    if (w == focus || w->isAncestorOf(focus)) return true;
  }
  return false;
}

// The caption of a label or button that ends in a letter in brackets ("(R)",
// "(R):", "(R)...") without holding it as its access key.
bool ShowsAKeyItLacks(const QString& text) {
  static const QRegularExpression bracketed(QStringLiteral("\\([A-Za-z0-9]\\)(:|\\.\\.\\.|…)?$"));
  return !text.contains(QLatin1Char('&')) && bracketed.match(text).hasMatch();
}

// Presses `key` (with Alt) until the focus reaches `target`, at most once
// per control of the window that shares the key (Qt takes them in turn).
bool KeyReaches(QWidget* window, const QKeySequence& key, QWidget* target, int sharing) {
  for (int press = 0; press < sharing; ++press) {
    QTest::keySequence(window, key);
    if (HasFocusOn(target)) return true;
  }
  return false;
}

// Every fault of the access keys of the visible controls of `window`.
QStringList AccessKeyFaults(QWidget* window) {
  QStringList faults;
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) return {PathOf(window) + QStringLiteral(" never became active")};
  // How many visible controls hold each key.
  QHash<QKeySequence, int> holders;
  QList<std::pair<QWidget*, QString>> keyed;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->window() != window) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->textFormat() != Qt::RichText) {
      text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      text = button->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      text = group->title();
    } else {
      continue;
    }
    if (ShowsAKeyItLacks(text)) faults << PathOf(widget) + QStringLiteral(" shows a key it lacks: ") + text;
    const QKeySequence key = QKeySequence::mnemonic(text);
    if (key.isEmpty()) continue;
    ++holders[key];
    keyed.append({widget, text});
  }
  for (const auto& [widget, text] : keyed) {
    const QKeySequence key = QKeySequence::mnemonic(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      // Pressing it would start what the button does: its shortcut is enough.
      if (button->shortcut() != key) faults << PathOf(widget) + QStringLiteral(" does not hold its key: ") + text;
      continue;
    }
    // A disabled caption holds no key (it shows none to reach).
    if (!widget->isEnabled()) continue;
    QWidget* target = widget;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      target = label->buddy();
      if (target == nullptr) {
        faults << PathOf(widget) + QStringLiteral(" names no control: ") + text;
        continue;
      }
      if (target->window() != window || !target->isVisible()) {
        faults << PathOf(widget) + QStringLiteral(" names a control out of view: ") + text;
        continue;
      }
    }
    // A box disabled for now (until a choice enables it) is reached once enabled.
    const bool was_enabled = target->isEnabled();
    target->setEnabled(true);
    // The focus away from the target first: on the window itself.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (!KeyReaches(window, key, target, holders.value(key))) {
      faults << PathOf(widget) + QStringLiteral(" does not reach ") + PathOf(target) + QStringLiteral(": ") + text;
    }
    target->setEnabled(was_enabled);
  }
  return faults;
}

class EveryFormAccessKeys : public testing::EveryFormRig, public ::testing::WithParamInterface<testing::FormRow> {};

TEST_P(EveryFormAccessKeys, EveryShownKeyReachesAControl) {
  int looks = 0;
  GetParam().show(*this, [&](QWidget* window) {
    testing::LookAtEveryPage(window, [&](QWidget* page) {
      ++looks;
      EXPECT_EQ(AccessKeyFaults(page).join(QLatin1Char('\n')).toStdString(), "");
    });
  });
  EXPECT_GT(looks, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryFormAccessKeys, ::testing::ValuesIn(testing::EveryForm()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
