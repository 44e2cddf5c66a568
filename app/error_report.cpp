#include "error_report.h"

#include "exception.h"
#include "messages.h"

#include <QWidget>

#include <new>

namespace {
TErrorReport::Presenter &CurrentPresenter()
{
    static TErrorReport::Presenter presenter;
    return presenter;
}

void ShowModalBox(const TErrorReport::Box &box)
{
    QMessageBox message(box.icon, box.caption, box.text, box.buttons);
    // Messages quote file names and extensions, which may look like markup ("<i>").
    message.setTextFormat(Qt::PlainText);
    message.exec();
}
} // namespace

QString TErrorReport::ReportText(const QString &message)
{
    return ::ReportText(message);
}

void TErrorReport::Show(const QString &message)
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    const Box box{ApplicationTitle, ReportText(message), QMessageBox::Critical, QMessageBox::Ok};
    if (CurrentPresenter())
        CurrentPresenter()(box);
    else
        ShowModalBox(box);
}

bool TErrorReport::Run(const std::function<void()> &handler) noexcept
{
    QString message;
    try {
        handler();
        return true;
    } catch (const Exception &e) {
        message = e.Message();
    } catch (const std::bad_alloc &) {
        message = Messages::OutOfMemory;
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QString();
    }
    try {
        Show(message);
    } catch (...) {
        // Nothing sensible is left to tell the user when the report itself fails.
    }
    return false;
}

void TErrorReport::SetPresenter(Presenter presenter)
{
    CurrentPresenter() = std::move(presenter);
}
