#include "open_dialog.h"

#include <QFileDialog>
#include <QSettings>

#include <algorithm>
#include <mutex>

const QString TOpenDialog::Filter =
    QStringLiteral("Imágenes para Maker 2k (*.png, *.bmp, *.xyz)|*.png;*.bmp;*.xyz|"
                   "Formatos soportados (*.png, *.bmp, *.xyz, *.jp(e)g, *.emf, *.ico)|"
                   "*.png;*.bmp;*.xyz;*.jpg;*.jpeg;*.emf;*.ico");

TOpenDialog::TOpenDialog(QWidget *parent)
    : QObject(parent), chooser_(std::make_unique<TQtFileChooser>(parent))
{}

QStringList TOpenDialog::NameFilters()
{
    // Qt reads the patterns from the parentheses of each filter, so the description
    // shown is followed by the real patterns, space separated.
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return filters;
}

bool TOpenDialog::Execute()
{
    const std::optional<TFileChooser::Answer> answer =
        chooser_->Choose({Title, NameFilters(), FilterIndex, FileName});
    if (!answer)
        return false;
    FileName = answer->fileName;
    FilterIndex = answer->filterIndex;
    return true;
}

void TOpenDialog::SetChooser(std::unique_ptr<TFileChooser> chooser)
{
    chooser_ = std::move(chooser);
}

void TQtFileChooser::KeepNoSettings()
{
    // Qt's file dialog reads its history, last folder and view from the user's settings
    // when created and writes them back when destroyed. Its settings files are looked
    // for in Qt's read-only resource file system instead: nothing is found there and
    // nothing can be written, so only the in-run memory of the open dialog remains.
    static std::once_flag once;
    std::call_once(once, [] {
        const QString nowhere = QStringLiteral(":/no-settings");
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, nowhere);
    });
}

std::optional<TFileChooser::Answer> TQtFileChooser::Choose(const Request &request)
{
    KeepNoSettings();
    QFileDialog dialog(parent_, request.title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The patterns Qt needs follow each description; the user sees the description only.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(request.filters);
    const int index = std::clamp(request.filterIndex, 1, static_cast<int>(request.filters.size()));
    dialog.selectNameFilter(request.filters.value(index - 1));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const int chosen = static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter()));
    return Answer{dialog.selectedFiles().front(), chosen < 0 ? index : chosen + 1};
}

std::optional<TFileChooser::Answer> TScriptedFileChooser::Choose(const Request &request)
{
    requests.push_back(request);
    if (answers.empty())
        return std::nullopt;
    const bool chosen = answers.front().has_value();
    const Answer answer = chosen ? *answers.front() : Answer{};
    answers.pop_front();
    if (!chosen)
        return std::nullopt;
    return answer;
}
