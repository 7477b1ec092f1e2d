/*
 * A numeric spin control: a frameless text box sits beside two auto-repeating arrow buttons, and
 * the buttons hold the numeric value. User edits are filtered by character and trimmed to a length
 * derived from the Min and Max texts. The text is then parsed leniently and, when it fits 32 bits,
 * copied into the buttons' value before Change is emitted. Arrow steps write the value back as
 * text. Validate clamps the text into range on focus loss, and also when Value() finds the text
 * and the value out of step; colours, frame and alignment are stored for saving and loading
 * through a property bag.
 */
#include "gui/controls/numeric_up_down.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <limits>

#include "gui/controls/frame_style.h"
#include "gui/foundation/input_check.h"

namespace sorvel {
namespace {

// Narrows a parsed number to qint32, or gives nothing. TextNumber caps at 2^40, so for example
// "5000000000" yields nullopt and callers leave the buttons' value as it was.
std::optional<qint32> WholeValue(qint64 number) {
  if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max()) return std::nullopt;
  return static_cast<qint32>(number);
}

// The typing filter: control characters, "-", digits and double-byte
// characters of the Japanese code page pass; every other character is dropped.
bool KeyCharacterPasses(QChar c) {
  // Codes below 32 let editing keys such as Backspace and Enter through, because their event text
  // is a control code.
  if (c.unicode() < 32 || c == QLatin1Char('-')) return true;
  QString one(c);
  return IsNumericOnly(one) || AnsiByteLength(one) == 2;
}

}  // namespace

// The text box: filters typed characters and keeps user edits (typing,
// pasting, dropping, input-method commits) within the length limit while text
// set by code is never cut. Each user edit reports one text change.
class NumericUpDown::TextBox : public QLineEdit {
 public:
  explicit TextBox(QWidget* parent) : QLineEdit(parent) {}

  int max_length = 0;  // 0: no limit
  // Called once after each outermost user edit that changed the text, after any trimming.
  std::function<void()> on_user_change;
  std::function<void()> on_focus_out;
  // True while a guarded edit runs. The owner's textChanged handler checks it so the same change
  // is not reported twice.
  bool in_user_edit() const { return edit_depth_ > 0; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Shortcuts (paste, select all, undo) insert no typed character; some
    // platforms report their letter as the event's text.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const QString text = shortcut ? QString() : event->text();
    for (QChar c : text) {
      // One rejected character swallows the whole key event, so none of its text reaches the line
      // edit.
      if (!KeyCharacterPasses(c)) {
        event->accept();
        return;
      }
    }
    Guarded([&] { QLineEdit::keyPressEvent(event); });
  }
  void inputMethodEvent(QInputMethodEvent* event) override {
    Guarded([&] { QLineEdit::inputMethodEvent(event); });
  }
  void dropEvent(QDropEvent* event) override {
    Guarded([&] { QLineEdit::dropEvent(event); });
  }
  // Mouse release and the context menu are guarded because they can paste, from the selection or
  // from the menu, and that counts as a user edit.
  void mouseReleaseEvent(QMouseEvent* event) override {
    Guarded([&] { QLineEdit::mouseReleaseEvent(event); });
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    Guarded([&] { QLineEdit::contextMenuEvent(event); });
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    // Selecting everything on focus lets typing replace the whole number.
    setSelection(0, static_cast<int>(text().size()));
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    if (on_focus_out) on_focus_out();
  }

 private:
  template <typename Edit>
  void Guarded(Edit&& edit) {
    const QString before = text();
    ++edit_depth_;
    edit();
    --edit_depth_;
    // Only the outermost guarded edit checks and reports, so an edit nested inside another is
    // reported once.
    if (edit_depth_ > 0) return;
    QString after = text();
    if (after == before) return;
    // Only growing edits past the limit are cut. Shrinking edits stay even if they remain too
    // long, and setText from code is never guarded.
    if (max_length > 0 && after.size() > max_length && after.size() > before.size()) {
      // Keep as much of the inserted text as fits, as the limit of a text box does.
      qsizetype prefix = 0;
      while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
      qsizetype suffix = 0;
      while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
             before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
      const qsizetype removed = before.size() - prefix - suffix;
      const qsizetype room = std::max<qsizetype>(0, max_length - (before.size() - removed));
      const QString inserted = after.mid(prefix, after.size() - prefix - suffix).left(room);
      const QString fitted = before.left(prefix) + inserted + before.right(suffix);
      {
        // While blocked, setText sends no textChanged. Unblocked, the owner's handler would see a
        // code-style change and report it on top of on_user_change below.
        QSignalBlocker block(this);
        setText(fitted);
        setCursorPosition(static_cast<int>(prefix + inserted.size()));
      }
      // When nothing of the insertion fits, the text is back to before and no change is reported.
      if (fitted == before) return;
    }
    if (on_user_change) on_user_change();
  }

  int edit_depth_ = 0;
};

UpDownButtons::UpDownButtons(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  // Holding a button repeats clicked, and each repeat is one step.
  for (QToolButton* button : {up_, down_}) {
    button->setAutoRepeat(true);
    // The buttons never take focus, so clicking them leaves the text box focused and its focus-out
    // validation is not triggered.
    button->setFocusPolicy(Qt::NoFocus);
  }
  up_->setObjectName(QStringLiteral("up"));
  down_->setObjectName(QStringLiteral("down"));
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

bool UpDownButtons::assign(qint32 value) {
  // Accepts only values within the range, whichever order minimum and maximum were set in.
  // Otherwise it keeps the old value and returns false.
  if (value < std::min(minimum_, maximum_) || value > std::max(minimum_, maximum_)) return false;
  value_ = value;
  return true;
}

void UpDownButtons::stepBy(int direction) {
  // 64-bit arithmetic keeps value plus increment from overflowing before clamping. For example,
  // 2147483600 + 100 becomes 2147483700 and then clamps to the high bound.
  qint64 next = static_cast<qint64>(value_) + static_cast<qint64>(direction) * increment_;
  const qint64 low = std::min(minimum_, maximum_);
  const qint64 high = std::max(minimum_, maximum_);
  if (next > high) next = high;
  if (next < low) next = low;
  // A step that ends at the same value, such as one at a bound, reports nothing.
  if (next == value_) return;
  value_ = static_cast<qint32>(next);
  if (on_stepped) on_stepped();
}

void UpDownButtons::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Odd heights give the extra pixel to the down button: 21 gives 10 and 11.
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  down_->setGeometry(0, half, width(), height() - half);
}

// The text box loses its focus while it is deleted, after this object's own
// part is gone: its callbacks must not reach it then.
NumericUpDown::~NumericUpDown() {
  txtMain_->on_focus_out = nullptr;
  txtMain_->on_user_change = nullptr;
  updMain_->on_stepped = nullptr;
  txtMain_->disconnect(this);
}

NumericUpDown::NumericUpDown(QWidget* parent)
    : QFrame(parent), txtMain_(new TextBox(this)), updMain_(new UpDownButtons(this)) {
  txtMain_->setObjectName(QStringLiteral("txtMain"));
  updMain_->setObjectName(QStringLiteral("updMain"));
  txtMain_->setFrame(false);
  // Set before any callback or connection exists, so it triggers no Change.
  txtMain_->setText(QStringLiteral("0"));
  txtMain_->on_user_change = [this] { OnTextChanged(); };
  txtMain_->on_focus_out = [this] { Validate(); };
  // Text set by code (Validate, WriteValueText) reaches OnTextChanged here; user edits are
  // reported through on_user_change instead.
  connect(txtMain_, &QLineEdit::textChanged, this, [this] {
    if (!txtMain_->in_user_edit()) OnTextChanged();
  });
  updMain_->on_stepped = [this] { WriteValueText(); };
  // Only the width matters: Layout keeps it and stretches the buttons to the inner height.
  updMain_->resize(style()->pixelMetric(QStyle::PM_ScrollBarExtent), 20);
  // The box takes the focus (a label's access key, a click on its edge) and
  // hands it to its text; the Tab chain passes over it to the text.
  setFocusPolicy(Qt::StrongFocus);
  setFocusProxy(txtMain_);
  ApplyFrameStyle(this, border_style_, appearance_);
  UpdateMaxLength();
  ApplyColors();
}

QLineEdit* NumericUpDown::txtMain() const { return txtMain_; }

int NumericUpDown::maxTextLength() const { return txtMain_->max_length; }

// Skips leading whitespace, reads an optional sign, then digits up to the first non-digit;
// anything after is ignored. " -12ab" gives -12, and empty or digit-less text gives 0.
qint64 NumericUpDown::TextNumber(const QString& text) {
  constexpr qint64 kSaturation = qint64{1} << 40;
  qsizetype i = 0;
  while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') ||
                             text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  qint64 number = 0;
  for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
    number = std::min(number * 10 + (text[i].unicode() - '0'), kSaturation);
  return negative ? -number : number;
}

void NumericUpDown::OnTextChanged() {
  // An out-of-range number leaves the stored value unchanged, but Change is emitted anyway.
  if (std::optional<qint32> whole = WholeValue(TextNumber(txtMain_->text()))) updMain_->assign(*whole);
  emit Change();
}

void NumericUpDown::Validate() {
  const qint64 number = TextNumber(txtMain_->text());
  // Only out-of-range text is replaced; in-range text such as "+7 " is left as typed.
  if (Max() < number)
    txtMain_->setText(QString::number(Max()));
  else if (Min() > number)
    txtMain_->setText(QString::number(Min()));
  // Parses again because setText may have changed the text. That setText also reaches
  // OnTextChanged through textChanged.
  if (std::optional<qint32> whole = WholeValue(TextNumber(txtMain_->text()))) updMain_->assign(*whole);
}

void NumericUpDown::WriteValueText() { txtMain_->setText(QString::number(updMain_->value())); }

qint32 NumericUpDown::Value() {
  std::optional<qint32> whole = WholeValue(TextNumber(txtMain_->text()));
  // Text and value can drift apart, for example after typing "15" with Max 10, when the text is
  // still focused. Validate brings both back to "10" and 10.
  if (!whole || *whole != updMain_->value()) Validate();
  return updMain_->value();
}

void NumericUpDown::setValue(qint32 value) {
  // Max is applied before Min, so when Min exceeds Max the value ends at Min.
  if (Max() < value) value = Max();
  if (value < Min()) value = Min();
  updMain_->assign(value);
  WriteValueText();
}

void NumericUpDown::setMax(qint32 max) {
  updMain_->setMaximum(max);
  UpdateMaxLength();
}

void NumericUpDown::setMin(qint32 min) {
  updMain_->setMinimum(min);
  UpdateMaxLength();
}

void NumericUpDown::UpdateMaxLength() {
  // Example: Min -100 and Max 50 give lengths 4 and 2, so the limit is 4.
  const auto max_text = QString::number(Max()).size();
  const auto min_text = QString::number(Min()).size();
  txtMain_->max_length = static_cast<int>(max_text > min_text ? max_text : min_text);
}

void NumericUpDown::setTextAlign(qint32 align) {
  text_align_ = align;
  // 1 is right, 2 is centre, and any other value is left.
  Qt::Alignment horizontal = align == 1 ? Qt::AlignRight : align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
  txtMain_->setAlignment(horizontal | Qt::AlignVCenter);
}

void NumericUpDown::setAppearance(qint32 appearance) {
  appearance_ = appearance;
  ApplyFrameStyle(this, border_style_, appearance_);
  Layout();  // a new border changes the inner area as a resize does
}

void NumericUpDown::setBorderStyle(qint32 border_style) {
  border_style_ = border_style;
  ApplyFrameStyle(this, border_style_, appearance_);
  Layout();
}

void NumericUpDown::setBackColor(OleColor color) {
  back_color_ = color;
  ApplyColors();
}

void NumericUpDown::setForeColor(OleColor color) {
  fore_color_ = color;
  ApplyColors();
}

void NumericUpDown::ApplyColors() {
  QPalette colors = txtMain_->palette();
  // Colours resolve against this control's palette, so system colours track it.
  colors.setColor(QPalette::Base, ResolveColor(back_color_, palette()));
  colors.setColor(QPalette::Text, ResolveColor(fore_color_, palette()));
  txtMain_->setPalette(colors);
}

QFont NumericUpDown::Font() const { return txtMain_->font(); }

bool NumericUpDown::Locked() const { return txtMain_->isReadOnly(); }

void NumericUpDown::setLocked(bool locked) { txtMain_->setReadOnly(locked); }

void NumericUpDown::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Only a show requested by code rewrites the text from the value, turning e.g. "007" into "7". A
  // spontaneous show, such as restoring a window, leaves it.
  if (!event->spontaneous()) WriteValueText();
}

void NumericUpDown::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Layout();
}

void NumericUpDown::Layout() {
  const QRect inner = contentsRect();
  const int buttons = updMain_->width();
  // The text box takes what the buttons leave, never a negative width.
  txtMain_->setGeometry(inner.left(), inner.top(), std::max(inner.width() - buttons, 0), inner.height());
  updMain_->setGeometry(inner.left() + inner.width() - buttons, inner.top(), buttons, inner.height());
}

void NumericUpDown::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // System colours follow the palette when it changes.
  if (event->type() == QEvent::PaletteChange) ApplyColors();
}

void NumericUpDown::readProperties(const PropertyBag& bag) {
  // Each read defaults to the current setting. Max and Min load before Increment and Value, so
  // setValue clamps against the loaded range.
  if (auto v = bag.readInt32(QStringLiteral("TextAlign"), text_align_)) setTextAlign(*v);
  if (auto v = bag.readInt32(QStringLiteral("Appearance"), appearance_)) setAppearance(*v);
  if (auto v = bag.readColor(QStringLiteral("BackColor"), back_color_)) setBackColor(*v);
  if (auto v = bag.readInt32(QStringLiteral("BorderStyle"), border_style_)) setBorderStyle(*v);
  if (auto v = bag.readBool(QStringLiteral("Enabled"), isEnabled())) setEnabled(*v);
  if (auto v = bag.readFont(QStringLiteral("Font"), Font())) setFont(*v);
  if (auto v = bag.readColor(QStringLiteral("ForeColor"), fore_color_)) setForeColor(*v);
  if (auto v = bag.readBool(QStringLiteral("Locked"), Locked())) setLocked(*v);
  if (auto v = bag.readInt32(QStringLiteral("Max"), Max())) setMax(*v);
  if (auto v = bag.readInt32(QStringLiteral("Min"), Min())) setMin(*v);
  if (auto v = bag.readInt32(QStringLiteral("Increment"), Increment())) setIncrement(*v);
  if (auto v = bag.readInt32(QStringLiteral("Value"), updMain_->value())) setValue(*v);
  if (auto v = bag.readInt32(QStringLiteral("UpDownAlign"), UpDownAlign())) setUpDownAlign(*v);
}

void NumericUpDown::writeProperties(PropertyBag& bag) {
  bag.writeProperty(QStringLiteral("TextAlign"), text_align_);
  bag.writeProperty(QStringLiteral("Appearance"), appearance_);
  bag.writeProperty(QStringLiteral("BackColor"), static_cast<qint32>(back_color_));
  bag.writeProperty(QStringLiteral("BorderStyle"), border_style_);
  bag.writeProperty(QStringLiteral("Enabled"), isEnabled());
  bag.writeProperty(QStringLiteral("Font"), Font());
  bag.writeProperty(QStringLiteral("ForeColor"), static_cast<qint32>(fore_color_));
  bag.writeProperty(QStringLiteral("Locked"), Locked());
  bag.writeProperty(QStringLiteral("Max"), Max());
  bag.writeProperty(QStringLiteral("Min"), Min());
  bag.writeProperty(QStringLiteral("Increment"), Increment());
  // Value() may validate and rewrite the text before the value is saved.
  bag.writeProperty(QStringLiteral("Value"), Value());
  bag.writeProperty(QStringLiteral("UpDownAlign"), UpDownAlign());
}

}  // namespace sorvel
