#include "radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>

#include <vector>

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, int columns,
                         QWidget *parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)), columns_(std::max(columns, 1))
{
    for (int i = 0; i < items.size(); ++i)
        buttons_->addButton(new QRadioButton(items[i], this), i);
    connect(buttons_, &QButtonGroup::idToggled, this, &TRadioGroup::Toggled);
    UpdateTabStops();
}

QRadioButton *TRadioGroup::Button(int index) const
{
    return qobject_cast<QRadioButton *>(buttons_->button(index));
}

int TRadioGroup::Count() const
{
    return static_cast<int>(buttons_->buttons().size());
}

void TRadioGroup::UpdateTabStops()
{
    // Tab enters the group on its chosen item only, as a radio group's does; the arrow
    // keys move between the items.
    for (int i = 0; i < Count(); ++i)
        Button(i)->setFocusPolicy(i == itemIndex_ || (itemIndex_ < 0 && i == 0) ? Qt::StrongFocus
                                                                               : Qt::ClickFocus);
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
    UpdateTabStops();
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
    UpdateTabStops();
    Q_EMIT Click();
}

void TRadioGroup::resizeEvent(QResizeEvent *)
{
    // Items fill the space under the caption row by row. Each column is as wide as its
    // widest item, and what room is left is shared out evenly between the columns.
    const int count = Count();
    if (count == 0)
        return;
    const int rows = (count + columns_ - 1) / columns_;
    const int top = 14, left = 6, right = 2, bottom = 4;
    std::vector<int> columnWidths(columns_, 0);
    for (int i = 0; i < count; ++i)
        columnWidths[i % columns_] = std::max(columnWidths[i % columns_], Button(i)->sizeHint().width());
    int used = 0;
    for (int w : columnWidths)
        used += w;
    const int extra = std::max(0, (width() - left - right - used) / columns_);
    const int cellHeight = std::max((height() - top - bottom) / rows, 1);
    const int itemHeight = std::min(cellHeight, 17);
    for (int i = 0; i < count; ++i) {
        const int row = i / columns_, column = i % columns_;
        int x = left;
        for (int c = 0; c < column; ++c)
            x += columnWidths[c] + extra;
        Button(i)->setGeometry(x, top + row * cellHeight + (cellHeight - itemHeight) / 2,
                               columnWidths[column] + extra, itemHeight);
    }
}
