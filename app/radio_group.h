#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A captioned group of radio buttons laid out in `columns` columns. ItemIndex is the
// chosen item (-1 for none). Click() is emitted after every change of the index, by the
// user or by SetItemIndex, and never when the chosen item is chosen again.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString &caption, const QStringList &items, int columns,
                QWidget *parent = nullptr);

    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    // As the layout does: chooses an item without a click.
    void InitItemIndex(int index);

    QRadioButton *Button(int index) const;
    int Count() const;

Q_SIGNALS:
    void Click();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Check(int index);
    void UpdateTabStops();
    void Toggled(int id, bool checked);

    QButtonGroup *buttons_;
    int columns_;
    int itemIndex_ = -1;
};
