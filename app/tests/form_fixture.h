#pragma once

// Shared set-up for the widget tests: a shown main window whose open dialog and error
// report are scripted, and small image files written on demand.

#include "error_report.h"
#include "image_control.h"
#include "interaction_state.h"
#include "open_dialog.h"
#include "quillane_form.h"
#include "test_home.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class TFormFixture {
public:
    TFormFixture()
    {
        TErrorReport::SetPresenter(
            [this](const TErrorReport::Box &box) { reports.push_back(box); });
        form = std::make_unique<TQuillaneForm>();
        auto owned = std::make_unique<TScriptedFileChooser>();
        chooser = owned.get();
        form->OpenDialog->SetChooser(std::move(owned));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), 60000));
    }
    ~TFormFixture()
    {
        delete timers;
        form.reset();
        TErrorReport::SetPresenter(nullptr);
    }

    // Runs `act` on the next modal window once its own event loop shows it. A modal
    // that nobody closes within 10 s is closed, so a failing test ends instead of hanging.
    void OnNextModal(std::function<void(QWidget *modal)> act)
    {
        auto *poll = new QTimer(timers);
        QObject::connect(poll, &QTimer::timeout, timers, [poll, act] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                poll->stop();
                act(modal);
            }
        });
        poll->start(10);
        QTimer::singleShot(10000, timers, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
    }

    // A PNG (or BMP, by suffix) of one colour.
    QString Image(int width, int height, const QString &suffix = QStringLiteral("png"),
                  QColor colour = Qt::red)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(
            QStringLiteral("%1x%2_%3.%4").arg(width).arg(height).arg(counter++).arg(suffix));
        image.save(path);
        return path;
    }

    // Runs the add command on a file chosen in the scripted dialog; returns the new picture.
    TImageControl *Add(const QString &file)
    {
        chooser->Choose(file);
        TErrorReport::Run([this] { form->AddPicBtnClick(); });
        return Interaction().CurrentPicture;
    }

    std::unique_ptr<TQuillaneForm> form;
    TScriptedFileChooser *chooser = nullptr;
    std::vector<TErrorReport::Box> reports;
    QTemporaryDir dir;
    int counter = 0;
    // Parent of the timers that act on modal windows; they die with the fixture.
    QObject *timers = new QObject;
};

// A control's own enabled state, whatever its parent's.
inline bool OwnEnabled(const QWidget *w)
{
    return !w->testAttribute(Qt::WA_ForceDisabled);
}
