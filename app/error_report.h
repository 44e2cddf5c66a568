#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// The application's title: the caption of every error report and the application name.
inline const QString ApplicationTitle = QStringLiteral("Quillane");

// The one way every failure of a handler reaches the user: a modal message box with the
// application's title as caption, the stop icon, one OK button and the failure's text
// (FailureText). Handlers run inside Run, so no exception
// ever crosses Qt's event dispatch; what the handler did before failing stays done.
class TErrorReport {
public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };
    using Presenter = std::function<void(const Box &)>;

    // Shows one report with `text` as FailureText made it. The pointer grab is released
    // first, as a failure ends whatever the pointer was doing.
    static void Show(const QString &text);

    // Runs a handler; a failure is reported and swallowed. Returns whether it succeeded.
    static bool Run(const std::function<void()> &handler) noexcept;

    // Replaces the modal box (tests capture the report instead); null restores it.
    static void SetPresenter(Presenter presenter);
};
