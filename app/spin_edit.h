#pragma once

#include <QWidget>

#include <cstdint>

class QLineEdit;
class QToolButton;

// An integer edit with up and down buttons, without bounds. Its text is always the
// canonical decimal form of its value (placement::SpinValue reads any text; a text that
// is not a number reads as 0 and is rewritten at once, the caret kept at its character
// position). Changed() is emitted synchronously, once per change of value and only
// then, after the rewrite; setting the text from code emits it before SetText returns.
// Typed characters other than digits, "+" and "-" are refused with a beep; pasted text
// is rewritten instead. The arrow keys, the buttons and the wheel step the value by 1.
class TSpinEdit : public QWidget {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget *parent = nullptr);

    QString Text() const;
    void SetText(const QString &text);
    int32_t Value() const { return value_; }

    QLineEdit *Editor() const { return editor_; }
    QToolButton *UpButton() const { return up_; }
    QToolButton *DownButton() const { return down_; }

Q_SIGNALS:
    void Changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void TextChanged(const QString &text);
    void Step(int delta);

    QLineEdit *editor_;
    QToolButton *up_;
    QToolButton *down_;
    int32_t value_ = 0;
    // The value at the last notification; rule: notify only when it differs.
    int32_t notified_ = 0;
    bool rewriting_ = false;
    int wheelRemainder_ = 0;
};
