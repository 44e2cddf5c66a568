/*
 * Keeps an edit line, a 32-bit value and its canonical text in step. Typing, pasting, SetText and
 * Step all end in the editor's textChanged signal, so TextChanged alone parses, rewrites and
 * notifies. Keys and wheel turns pass through eventFilter first, which turns some into steps,
 * refuses others and leaves the rest to the editor. The value and the text agree again by the time
 * Changed goes out, so a handler may read either.
 */
#include "spin_edit.h"

#include "spin_value.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QWheelEvent>

TSpinEdit::TSpinEdit(QWidget *parent) : QWidget(parent)
{
    editor_ = new QLineEdit(QStringLiteral("0"), this);
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton *button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    setFocusProxy(editor_);
    setFocusPolicy(editor_->focusPolicy());
    editor_->installEventFilter(this);

    connect(editor_, &QLineEdit::textChanged, this, &TSpinEdit::TextChanged);
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

QString TSpinEdit::Text() const
{
    return editor_->text();
}

void TSpinEdit::SetText(const QString &text)
{
    editor_->setText(text);
}

void TSpinEdit::TextChanged(const QString &text)
{
    // The setText below emits textChanged again before it returns; this guard ends that inner
    // call.
    if (rewriting_)
        return;
    const QLocale locale;
    const QString group = locale.groupSeparator();
    const QString decimal = locale.decimalPoint();
    value_ = placement::SpinValue(text, group.isEmpty() ? QChar() : group.front(),
                                  decimal.isEmpty() ? QChar() : decimal.front());

    const QString canonical = QString::number(value_);
    if (canonical != text) {
        // The caret is read before setText, which would move it to the end. Pasting "abc" leaves
        // it at 3, and the text "0" limits it to 1.
        const int caret = std::min<int>(editor_->cursorPosition(), canonical.size());
        rewriting_ = true;
        editor_->setText(canonical);
        editor_->setCursorPosition(caret);
        rewriting_ = false;
    }
    // A rewrite that leaves the value as it was stays silent: "x" pasted over "0" becomes "0"
    // again with no Changed.
    if (value_ != notified_) {
        notified_ = value_;
        Q_EMIT Changed();
    }
}

// Only the text is set here; value_ follows in TextChanged. A step up from 2147483647 gives
// -2147483648.
void TSpinEdit::Step(int delta)
{
    // Stepping wraps at the ends of the 32-bit range instead of overflowing.
    const auto next =
        static_cast<int32_t>(static_cast<uint32_t>(value_) + static_cast<uint32_t>(delta));
    SetText(QString::number(next));
}

bool TSpinEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editor_ && event->type() == QEvent::Wheel) {
        // The editor covers most of the control: its wheel turns step the value too.
        wheelEvent(static_cast<QWheelEvent *>(event));
        return true;
    }
    if (watched != editor_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Up: Step(1); return true;
    case Qt::Key_Down: Step(-1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: return true;
    default: break;
    }
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key->text();
    if (text.isEmpty() || !text.front().isPrint())
        return false;
    // isDigit also accepts digits of other scripts, hence the ASCII limit.
    for (QChar c : text)
        if (!(c.isDigit() && c.unicode() < 128) && c != u'+' && c != u'-') {
            QApplication::beep();
            return true;
        }
    return false;
}

void TSpinEdit::wheelEvent(QWheelEvent *event)
{
    if (!isEnabled())
        return;
    // Fine-grained turns add up: three of 50 make 150, which is one step with 30 carried over.
    wheelRemainder_ += event->angleDelta().y();
    while (wheelRemainder_ >= 120) {
        wheelRemainder_ -= 120;
        Step(1);
    }
    while (wheelRemainder_ <= -120) {
        wheelRemainder_ += 120;
        Step(-1);
    }
    event->accept();
}

void TSpinEdit::resizeEvent(QResizeEvent *)
{
    const int buttonWidth = 15;
    const int w = width(), h = height();
    editor_->setGeometry(0, 0, w - buttonWidth, h);
    up_->setGeometry(w - buttonWidth, 0, buttonWidth, h / 2);
    // The lower button takes the odd pixel: a height of 21 splits into 10 and 11.
    down_->setGeometry(w - buttonWidth, h / 2, buttonWidth, h - h / 2);
}
