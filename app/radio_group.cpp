#include "radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, int columns,
                         QWidget *parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)), columns_(std::max(columns, 1))
{
    for (int i = 0; i < items.size(); ++i)
        buttons_->addButton(new QRadioButton(items[i], this), i);
    connect(buttons_, &QButtonGroup::idToggled, this, &TRadioGroup::Toggled);
}

QRadioButton *TRadioGroup::Button(int index) const
{
    return qobject_cast<QRadioButton *>(buttons_->button(index));
}

int TRadioGroup::Count() const
{
    return static_cast<int>(buttons_->buttons().size());
}

void TRadioGroup::Check(int index)
{
    if (QRadioButton *button = Button(index)) {
        button->setChecked(true);
    } else if (QAbstractButton *checked = buttons_->checkedButton()) {
        buttons_->setExclusive(false);
        checked->setChecked(false);
        buttons_->setExclusive(true);
    }
}

void TRadioGroup::InitItemIndex(int index)
{
    itemIndex_ = index;
    Check(index);
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= Count() || index == itemIndex_)
        return;
    itemIndex_ = index;
    Check(index);
    Q_EMIT Click();
}

void TRadioGroup::Toggled(int id, bool checked)
{
    // Code that sets the index has already recorded it, so only the user's choice gets
    // here with a new index.
    if (!checked || id == itemIndex_)
        return;
    itemIndex_ = id;
    Q_EMIT Click();
}

void TRadioGroup::resizeEvent(QResizeEvent *)
{
    // Items fill the space under the caption row by row, one cell per item.
    const int count = Count();
    if (count == 0)
        return;
    const int rows = (count + columns_ - 1) / columns_;
    const int top = 14, left = 8, right = 4, bottom = 4;
    const int cellWidth = (width() - left - right) / columns_;
    const int cellHeight = std::max((height() - top - bottom) / rows, 1);
    for (int i = 0; i < count; ++i) {
        const int row = i / columns_, column = i % columns_;
        Button(i)->setGeometry(left + column * cellWidth, top + row * cellHeight, cellWidth,
                               std::min(cellHeight, 17));
        if (rows > 1)
            Button(i)->move(left + column * cellWidth,
                            top + row * cellHeight + (cellHeight - std::min(cellHeight, 17)) / 2);
    }
}
