#include "gui/foundation/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextBoundaryFinder>

#include "gui/foundation/modal_ui.h"
#include "gui/foundation/qt_modal_ui.h"
#include "gui/foundation/qt_translations.h"
#include "testing/gui/modal_answer.h"
#include "testing/gui/screenshot.h"
#include "testing/gui/window_reach.h"

namespace sorvel {
namespace {

struct StyleCase {
  int style;
  QList<int> buttons;
  QMessageBox::Icon icon;
  int default_button;
  int escape_button;
};

class MessageBoxStyleTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(MessageBoxStyleTest, MapsToButtonsIconAndDefault) {
  const StyleCase& c = GetParam();
  MessageBoxLayout layout = LayoutOfMessageBoxStyle(c.style);
  EXPECT_EQ(layout.buttons, c.buttons);
  EXPECT_EQ(layout.icon, c.icon);
  EXPECT_EQ(layout.default_button, c.default_button);
  EXPECT_EQ(layout.escape_button, c.escape_button);

  // The real box carries the same buttons, icon and default.
  CenteredMessageBox box(nullptr, QStringLiteral("本文"), c.style, QStringLiteral("題"));
  EXPECT_EQ(box.icon(), c.icon);
  ASSERT_EQ(box.buttons().size(), c.buttons.size());
  for (int id : c.buttons) EXPECT_NE(box.ButtonOf(id), nullptr) << id;
  EXPECT_EQ(box.defaultButton(), box.ButtonOf(c.default_button));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("題"));
}

INSTANTIATE_TEST_SUITE_P(
    Styles, MessageBoxStyleTest,
    ::testing::Values(StyleCase{16, {kIdOk}, QMessageBox::Critical, kIdOk, kIdOk},
                      StyleCase{48, {kIdOk}, QMessageBox::Warning, kIdOk, kIdOk},
                      StyleCase{64, {kIdOk}, QMessageBox::Information, kIdOk, kIdOk},
                      StyleCase{0, {kIdOk}, QMessageBox::NoIcon, kIdOk, kIdOk},
                      StyleCase{36, {kIdYes, kIdNo}, QMessageBox::Question, kIdYes, kIdNo},
                      StyleCase{292, {kIdYes, kIdNo}, QMessageBox::Question, kIdNo, kIdNo},
                      StyleCase{308, {kIdYes, kIdNo}, QMessageBox::Warning, kIdNo, kIdNo},
                      StyleCase{1, {kIdOk, kIdCancel}, QMessageBox::NoIcon, kIdOk, kIdCancel},
                      StyleCase{0x123, {kIdYes, kIdNo, kIdCancel}, QMessageBox::Question, kIdNo, kIdCancel},
                      StyleCase{0x223, {kIdYes, kIdNo, kIdCancel}, QMessageBox::Question, kIdCancel, kIdCancel},
                      StyleCase{0x35, {kIdRetry, kIdCancel}, QMessageBox::Warning, kIdRetry, kIdCancel},
                      // A default beyond the buttons falls back to the first.
                      StyleCase{0x300, {kIdOk}, QMessageBox::NoIcon, kIdOk, kIdOk},
                      StyleCase{0x204, {kIdYes, kIdNo}, QMessageBox::NoIcon, kIdYes, kIdNo}));

// Shows a box through the real modal interface and answers it with one key.
int AnswerWithKey(int style, Qt::Key key, QWidget* owner = nullptr) {
  testing::WhenModalShown([key](QWidget* box) { QTest::keyClick(box, key); });
  QtModalUi ui;
  return ui.MessageBox(owner, QStringLiteral("処理を中止しますか。"), style, QStringLiteral("Sorvel"));
}

TEST(QtMessageBoxTest, EnterPressesTheDefaultButton) {
  EXPECT_EQ(AnswerWithKey(36, Qt::Key_Return), kIdYes);
  EXPECT_EQ(AnswerWithKey(292, Qt::Key_Return), kIdNo);
  EXPECT_EQ(AnswerWithKey(308, Qt::Key_Return), kIdNo);
  EXPECT_EQ(AnswerWithKey(16, Qt::Key_Return), kIdOk);
  EXPECT_EQ(AnswerWithKey(64, Qt::Key_Return), kIdOk);
}

TEST(QtMessageBoxTest, EscapeAnswersTheSafeChoice) {
  EXPECT_EQ(AnswerWithKey(36, Qt::Key_Escape), kIdNo);
  EXPECT_EQ(AnswerWithKey(308, Qt::Key_Escape), kIdNo);
  EXPECT_EQ(AnswerWithKey(48, Qt::Key_Escape), kIdOk);
  EXPECT_EQ(AnswerWithKey(3, Qt::Key_Escape), kIdCancel);
}

TEST(QtMessageBoxTest, ClickedButtonIsReturned) {
  testing::WhenModalShown([](QWidget* widget) {
    auto* box = qobject_cast<CenteredMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->ButtonOf(kIdYes), Qt::LeftButton);
  });
  QtModalUi ui;
  EXPECT_EQ(ui.MessageBox(nullptr, QStringLiteral("x"), 292, QString()), kIdYes);
}

TEST(QtMessageBoxTest, EmptyCaptionLeavesTheTitleBlank) {
  CenteredMessageBox box(nullptr, QStringLiteral("x"), 36, QString());
  EXPECT_TRUE(box.windowTitle().trimmed().isEmpty());
  EXPECT_FALSE(box.windowTitle().isEmpty());
}

TEST(QtMessageBoxTest, TextIsNeverMarkup) {
  CenteredMessageBox box(nullptr, QStringLiteral("<b>a&b</b>.iso"), 64, QString());
  EXPECT_EQ(box.textFormat(), Qt::PlainText);
  EXPECT_EQ(box.text(), QStringLiteral("<b>a&b</b>.iso"));
}

QPoint CentreOf(const QRect& r) { return {r.x() + r.width() / 2, r.y() + r.height() / 2}; }

TEST(QtMessageBoxTest, CentredOnTheOwnerEvenPastTheScreenEdge) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QRect area = screen->geometry();
  for (QPoint owner_pos : {QPoint(area.x() + 100, area.y() + 80), QPoint(area.right() - 150, area.y() + 40)}) {
    QMainWindow owner;
    owner.setGeometry(QRect(owner_pos, QSize(420, 300)));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QPoint expected = CentreOf(owner.frameGeometry());
    QPoint seen;
    testing::WhenModalShown([&seen](QWidget* box) {
      seen = CentreOf(box->frameGeometry());
      QTest::keyClick(box, Qt::Key_Return);
    });
    QtModalUi ui;
    ui.MessageBox(&owner, QStringLiteral("中央に表示"), 64, QStringLiteral("Sorvel"));
    EXPECT_NEAR(seen.x(), expected.x(), 1) << owner_pos.x();
    EXPECT_NEAR(seen.y(), expected.y(), 1) << owner_pos.y();
  }
}

TEST(QtMessageBoxTest, WithoutOwnerCentredOnTheScreen) {
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  QPoint seen;
  testing::WhenModalShown([&seen](QWidget* box) {
    seen = CentreOf(box->frameGeometry());
    QTest::keyClick(box, Qt::Key_Return);
  });
  QtModalUi ui;
  ui.MessageBox(nullptr, QStringLiteral("画面中央"), 48, QString());
  EXPECT_NEAR(seen.x(), CentreOf(screen).x(), 1);
  EXPECT_NEAR(seen.y(), CentreOf(screen).y(), 1);
}

// Long texts are cut where they go into the box: a line keeps its start and
// end around "…", 1,024 characters in all; a long list keeps its first and
// last lines. A pair of surrogates is never split.
TEST(MessageBoxTextTest, LongLinesAndLongListsAreCut) {
  const QString smile = QString::fromUcs4(U"\U0001F600");
  const QString path = QStringLiteral("/") + QString(5 * 1024 * 1024, QLatin1Char('p')) + QStringLiteral("/end.m3u");
  QStringList many;
  for (int i = 1; i <= 1000; ++i) many << QStringLiteral("line %1").arg(i);
  const struct {
    const char* name;
    QString text;
    QString start;
    QString end;
    qsizetype length;
  } cases[] = {
      {"short", QStringLiteral("ファイルが開けません。"), QStringLiteral("ファイル"), QStringLiteral("せん。"), 11},
      {"exactly 1024", QString(1024, QLatin1Char('a')), QStringLiteral("a"), QStringLiteral("a"), 1024},
      {"1025", QStringLiteral("S") + QString(1023, QLatin1Char('x')) + QStringLiteral("E"), QStringLiteral("Sx"),
       QStringLiteral("xE"), 1024},
      {"a path of 5 MiB in a message", QStringLiteral("ファイル ") + path + QStringLiteral(" は開けません。"),
       QStringLiteral("ファイル /ppp"), QStringLiteral("ppp/end.m3u は開けません。"), 1024},
      {"surrogate pairs", QString(smile).repeated(1000), smile, smile, 1023},
      {"1000 lines", many.join(QLatin1Char('\n')), QStringLiteral("line 1\nline 2\n"),
       QStringLiteral("line 999\nline 1000"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = TextForMessageBox(c.text);
    EXPECT_TRUE(shown.startsWith(c.start));
    EXPECT_TRUE(shown.endsWith(c.end));
    if (c.length >= 0) {
      EXPECT_EQ(shown.size(), c.length);
    }
    EXPECT_TRUE(QStringView(shown).isValidUtf16());
    const QStringList lines = shown.split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), 100);
    for (const QString& line : lines) EXPECT_LE(line.size(), 1024);
    EXPECT_EQ(shown.contains(QStringLiteral("…")), c.text.size() > 1024);
  }
  const QStringList cut = TextForMessageBox(many.join(QLatin1Char('\n'))).split(QLatin1Char('\n'));
  ASSERT_EQ(cut.size(), 100);
  EXPECT_EQ(cut[49], QStringLiteral("line 50"));
  EXPECT_EQ(cut[50], QStringLiteral("…"));
  EXPECT_EQ(cut[51], QStringLiteral("line 952"));
  // Lines of a short text keep their length, only the long one is cut.
  const QStringList mixed =
      TextForMessageBox(QStringLiteral("上\n") + path + QStringLiteral("\n下")).split(QLatin1Char('\n'));
  EXPECT_EQ(mixed, (QStringList{QStringLiteral("上"), mixed.value(1), QStringLiteral("下")}));
  EXPECT_EQ(mixed.value(1).size(), 1024);

  // The box itself holds the cut text (with places to break its long run).
  CenteredMessageBox box(nullptr, QStringLiteral("ファイル ") + path + QStringLiteral(" は開けません。"), kMbOk,
                         QStringLiteral("題"));
  const QString held = QString(box.text()).remove(QChar(0x200B));
  EXPECT_EQ(held.size(), 1024);
  EXPECT_TRUE(held.endsWith(QStringLiteral("/end.m3u は開けません。")));
}

// A run of text with no place to break a line gets places after its path
// separators and, where a part is still long, between its characters (a
// pair of surrogates or a letter and its accent staying whole); shorter runs,
// Japanese sentences among them, stay as they are. Taking the zero-width
// spaces out gives the text back.
TEST(MessageBoxTextTest, LongRunsGetPlacesToBreak) {
  const QChar zwsp(0x200B);
  const QString smile = QString::fromUcs4(U"\U0001F600");
  const QString accented = QStringLiteral("e\u0301");
  auto broken = [&](const QString& part) {
    QStringList characters;
    for (QChar c : part) characters << QString(c);
    return characters.join(zwsp);
  };
  const struct {
    const char* name;
    QString text;
    QString expected;  // empty: only the properties below are checked
  } cases[] = {
      {"short", QStringLiteral("ファイルが開けません。"), QStringLiteral("ファイルが開けません。")},
      {"30 characters", QString(30, QLatin1Char('a')), QString(30, QLatin1Char('a'))},
      {"31 characters", QString(31, QLatin1Char('a')), broken(QString(31, QLatin1Char('a')))},
      {"a long Japanese sentence", QStringLiteral("書き込みを中止しますか。中止すると媒体は使用できなくなる場合がありますので御注意ください。"),
       QStringLiteral("書き込みを中止しますか。中止すると媒体は使用できなくなる場合がありますので御注意ください。")},
      {"short words", QStringLiteral("The quick brown fox jumps over the lazy dog."),
       QStringLiteral("The quick brown fox jumps over the lazy dog.")},
      {"a long path", QStringLiteral("/home/user/") + QString(192, QLatin1Char('x')) + QStringLiteral("/disc.iso"), {}},
      {"backslashes", QStringLiteral("\\DOCS\\SUB\\") + QString(40, QLatin1Char('N')) + QStringLiteral("\\MEMO.TXT"), {}},
      {"surrogate pairs", QString(smile).repeated(40), {}},
      {"accents", QString(accented).repeated(40), {}},
      {"a path in a message", QStringLiteral("ファイル ") + QString(100, QLatin1Char('q')) + QStringLiteral(" は開けません。"), {}},
      {"empty", QString(), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = BreakableText(c.text);
    if (!c.expected.isNull()) {
      EXPECT_EQ(shown, c.expected);
    }
    EXPECT_EQ(QString(shown).remove(zwsp), c.text);
    EXPECT_TRUE(QStringView(shown).isValidUtf16());
    // A place to break never parts a pair of surrogates or a letter from its accent.
    for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
      if (shown[i] != zwsp) continue;
      EXPECT_FALSE(shown[i + 1].isLowSurrogate()) << i;
      EXPECT_NE(shown[i + 1].category(), QChar::Mark_NonSpacing) << i;
    }
    // No run without a place to break is longer than 30 characters.
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, shown);
    qsizetype from = 0;
    for (qsizetype at = lines.toNextBoundary(); at > 0; at = lines.toNextBoundary()) {
      EXPECT_LE(QStringView(shown).mid(from, at - from).count(QRegularExpression(QStringLiteral("[^\\x{200B}]"))), 31)
          << QStringView(shown).mid(from, at - from).toString().toStdString();
      from = at;
    }
  }
  // The separators of a long run are places to break.
  EXPECT_TRUE(BreakableText(QStringLiteral("\\DOCS\\SUB\\") + QString(40, QLatin1Char('N')))
                  .startsWith(QStringLiteral("\\\u200BDOCS\\\u200BSUB\\\u200BN\u200BN")));
}

// A long path (no blank to wrap at) never makes the box wider than the
// screen, nor a text of many lines taller: the text wraps or scrolls inside
// it, every character still shown and every button in reach. Run under Xvfb
// on a 1366×768 screen at 100 % and 150 % and a 1920×1080 one at 200 %; a
// picture of the box with a folder name of 192 characters is taken at each.
TEST(QtMessageBoxEveryScale, LongTextsKeepTheBoxWithinTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  auto path_of = [](int length) {
    return QStringLiteral("ファイル /home/user/") + QString(length, QLatin1Char('w')) + QStringLiteral(".txt は見つかりません。");
  };
  auto lines_of = [](int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << QStringLiteral("/home/user/音楽/%1 曲.wav").arg(i);
    return lines.join(QLatin1Char('\n'));
  };
  QString folder;
  for (int i = 0; i < 192; ++i) folder += QLatin1Char(i % 10 == 0 ? '0' + (i / 10) % 10 : 'a' + i % 10);
  const QString ascii_path = QStringLiteral("/home/user/") + folder + QStringLiteral("/disc.iso");
  const QString texts[] = {path_of(240), path_of(600), path_of(1000), path_of(3000), lines_of(60), lines_of(100),
                           lines_of(40) + QLatin1Char('\n') + path_of(3000),
                           // An ASCII folder name of 192 characters, alone, in a sentence, and with backslashes.
                           ascii_path, QStringLiteral("ファイル ") + ascii_path + QStringLiteral(" は開けません。"),
                           QStringLiteral("\\DOCS\\") + folder + QStringLiteral("\\MEMO.TXT が見つかりません。")};
  for (const QString& text : texts) {
    SCOPED_TRACE(text.left(60).toStdString());
    QString off_screen;
    QRect seen;
    QString shown;
    QStringList out_of_reach;
    QStringList cut;
    bool scrolls = false;
    testing::WhenModalShown([&](QWidget* box) {
      // As it stays when it lays itself out again (as it does at a change of
      // font or style).
      QApplication::postEvent(box, new QEvent(QEvent::LayoutRequest));
      QApplication::processEvents();
      off_screen = testing::OffScreen(box);
      seen = box->frameGeometry();
      out_of_reach = testing::OutOfReach(box);
      cut = testing::CutTexts(box);
      scrolls = box->findChild<QWidget*>(QStringLiteral("scrMessage")) != nullptr;
      if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) shown = label->text();
      if (text == ascii_path) {
        EXPECT_FALSE(testing::SaveScreenshot(box, QStringLiteral("CenterMessageBox-LongAsciiPath-%1x%2-%3")
                                                      .arg(box->screen()->geometry().width())
                                                      .arg(box->screen()->geometry().height())
                                                      .arg(qRound(box->screen()->devicePixelRatio() * 100)))
                         .isEmpty());
      }
      QTest::keyClick(box, Qt::Key_Return);
    });
    QtModalUi ui;
    EXPECT_EQ(ui.MessageBox(nullptr, text, 48, QString()), kIdOk);
    EXPECT_EQ(off_screen.toStdString(), "");
    // A text that scrolls takes all the height the screen has.
    if (scrolls) {
      EXPECT_GE(seen.height(), screen.height() * 3 / 4);
    }
    EXPECT_EQ(scrolls, text.count(QLatin1Char('\n')) >= 40);
    EXPECT_EQ(out_of_reach.join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(cut.join(QLatin1Char('\n')).toStdString(), "");
    // The whole text, with no more than places to break a line added.
    EXPECT_EQ(shown.remove(QChar(0x200B)), TextForMessageBox(text));
  }
}

TEST(MessageBoxScreenshot, CenterMessageBox) {
  // Qt's texts in Japanese, as the program shows them.
  QtJapaneseTexts texts;
  ASSERT_TRUE(texts.installed());
  QMainWindow owner;
  owner.setWindowTitle(QStringLiteral("Sorvel"));
  owner.resize(640, 420);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  CenteredMessageBox box(&owner,
                         QStringLiteral("書き込みを中止しますか。\n中止すると媒体は使用できなくなる場合があります。"),
                         308, QStringLiteral("ディスク書き込み"));
  QString path = testing::SaveScreenshot(&box, QStringLiteral("CenterMessageBox"));
  EXPECT_FALSE(path.isEmpty());
  QPoint box_centre = CentreOf(box.frameGeometry());
  QPoint owner_centre = CentreOf(owner.frameGeometry());
  EXPECT_NEAR(box_centre.x(), owner_centre.x(), 40);
  EXPECT_NEAR(box_centre.y(), owner_centre.y(), 40);
  box.close();

  // A long path wraps inside a box no wider than the screen.
  CenteredMessageBox long_box(&owner,
                              QStringLiteral("ファイル /home/user/") + QString(240, QLatin1Char('n')) +
                                  QStringLiteral(".txt は見つかりません。"),
                              48, QStringLiteral("Sorvel"));
  EXPECT_FALSE(testing::SaveScreenshot(&long_box, QStringLiteral("CenterMessageBox-LongPath")).isEmpty());
  EXPECT_LE(long_box.frameGeometry().width(), long_box.screen()->availableGeometry().width());
  long_box.close();
}

}  // namespace
}  // namespace sorvel
