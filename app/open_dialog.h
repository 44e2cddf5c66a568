#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

// Asks the user for one existing file. Real use shows Qt's modal file dialog; tests
// script the answers.
class TFileChooser {
public:
    struct Request {
        QString title;
        QStringList filters; // "Description (patterns)" as Qt shows them
        int filterIndex;     // 1-based, as TOpenDialog keeps it
        QString fileName;    // preselected
    };
    struct Answer {
        QString fileName;
        int filterIndex;
    };
    virtual ~TFileChooser() = default;
    // Null when the user cancels.
    virtual std::optional<Answer> Choose(const Request &request) = 0;
};

// The open dialog that every command shares. Title is set by each command before
// Execute; FileName and FilterIndex keep their values from the last successful use,
// whichever command made it, and a cancel changes neither.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget *parent);

    // The two filter choices, as "text|patterns" pairs.
    static const QString Filter;

    QString Title;
    QString FileName;
    int FilterIndex = 1;

    // Shows the dialog modally; true when the user chose a file.
    bool Execute();

    void SetChooser(std::unique_ptr<TFileChooser> chooser);

    // The filter choices in Qt's form, derived from Filter.
    static QStringList NameFilters();

private:
    std::unique_ptr<TFileChooser> chooser_;
};

// Qt's own file dialog, modal over `parent`. It neither reads nor writes the user's
// settings: no history or last folder survives the run.
class TQtFileChooser : public TFileChooser {
public:
    explicit TQtFileChooser(QWidget *parent) : parent_(parent) {}
    std::optional<Answer> Choose(const Request &request) override;

    // Points Qt's settings files (those of its file dialog) at a place that holds
    // nothing and takes nothing. Called before the first dialog; idempotent.
    static void KeepNoSettings();

private:
    QWidget *parent_;
};

// Answers from a script, in order; cancels when the script is empty. Records every
// request it was given.
class TScriptedFileChooser : public TFileChooser {
public:
    std::optional<Answer> Choose(const Request &request) override;

    void Choose(const QString &fileName, int filterIndex = 1)
    {
        answers.push_back(Answer{fileName, filterIndex});
    }
    void Cancel() { answers.push_back(std::nullopt); }

    std::deque<std::optional<Answer>> answers;
    std::vector<Request> requests;
};
