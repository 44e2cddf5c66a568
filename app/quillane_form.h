#pragma once

#include <QWidget>

class TQuillaneForm : public QWidget {
    Q_OBJECT
public:
    explicit TQuillaneForm(QWidget *parent = nullptr);
};
