#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace veltrane {

// Every modal question, message, file or folder picker and browser launch of the program goes
// through this interface. The program uses QtDialogs; tests install a scripted one.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Yes/No message box with a question icon; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // Message box with an OK button.
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    // Message box with an error icon.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;

    // File pickers. `filter` is in Qt's form ("Text Files (*.txt);;All Files (*)").
    // An empty result means the user cancelled. A save dialog offers `suggestedName`.
    virtual QString saveFileName(QWidget* parent, const QString& filter,
                                 const QString& defaultSuffix, const QString& suggestedName) = 0;
    // Where the next save dialog opens: the folder of a save that worked, or after one that
    // failed (empty) the user's documents folder again (home where there is none).
    virtual void rememberSaveFolder(const QString& folder) = 0;
    virtual QString openFileName(QWidget* parent, const QString& filter,
                                 const QString& defaultSuffix) = 0;
    // Folder picker, hidden folders not shown; empty when cancelled.
    virtual QString folderName(QWidget* parent, const QString& current) = 0;

    // Hands a URL to the system's web browser; false when none could be started.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The real dialogs.
class QtDialogs final : public Dialogs {
public:
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override;
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
    QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                         const QString& suggestedName) override;
    void rememberSaveFolder(const QString& folder) override;
    QString openFileName(QWidget* parent, const QString& filter,
                         const QString& defaultSuffix) override;
    QString folderName(QWidget* parent, const QString& current) override;
    bool openUrl(const QUrl& url) override;

private:
    QString lastFolder_; // open dialogs open where the user last chose a file
    QString saveFolder_; // save dialogs: the documents folder, then where saving last worked
};

// The first of `candidates` that is an existing folder, else the home folder: where a file
// dialog opens.
QString existingFolder(const QStringList& candidates);

// Turns a filter of the form "Text Files|*.txt|All Files|*.*" into Qt's form.
QString qtFileFilter(const QString& pipeFilter);

// A save dialog with an overwrite prompt: asks for a file name (offering `suggestedName`),
// adds the default extension when the name has none, and asks before an existing file is
// replaced. Empty when the user cancelled at either step.
QString chooseSaveFile(Dialogs& dialogs, QWidget* parent, const QString& pipeFilter,
                       const QString& defaultExtension, const QString& suggestedName = {});

// Writes lines in the line format to a file the user chose; reports a failure in a message
// box naming the file. Returns true when the file was written. The next save dialog opens in
// that file's folder, or after a failure in the documents folder (a folder where saving fails,
// /proc say, is no place to start from).
bool saveLinesReporting(Dialogs& dialogs, QWidget* parent, const QString& fileName,
                        const QStringList& lines);

} // namespace veltrane
