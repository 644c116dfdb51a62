#include "app/dialogs.h"

#include "projects/line_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace veltrane {

bool QtDialogs::askYesNo(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::inform(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::showError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

QString QtDialogs::saveFileName(QWidget* parent, const QString& filter,
                                const QString& defaultSuffix, const QString& suggestedName) {
    // The remembered folder may have gone since, and not every home has a Documents folder:
    // a suggested name in a missing folder cannot be saved.
    saveFolder_ = existingFolder(
        {saveFolder_, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)});
    QFileDialog dialog(parent, QString(), saveFolder_, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    if (!suggestedName.isEmpty())
        dialog.selectFile(QDir(saveFolder_).filePath(suggestedName));
    // chooseSaveFile asks before replacing, so the question is the same in tests and for real.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void QtDialogs::rememberSaveFolder(const QString& folder) {
    saveFolder_ = folder; // empty: the documents folder (or home) at the next save
}

QString QtDialogs::openFileName(QWidget* parent, const QString& filter,
                                const QString& defaultSuffix) {
    QFileDialog dialog(parent, QString(),
                       existingFolder({lastFolder_, QStandardPaths::writableLocation(
                                                        QStandardPaths::DocumentsLocation)}),
                       filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString name = dialog.selectedFiles().constFirst();
    lastFolder_ = QFileInfo(name).absolutePath();
    return name;
}

QString QtDialogs::folderName(QWidget* parent, const QString& current) {
    return QFileDialog::getExistingDirectory(parent, QString(), current,
                                             QFileDialog::ShowDirsOnly);
}

bool QtDialogs::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

QString existingFolder(const QStringList& candidates) {
    for (const QString& folder : candidates)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}

QString qtFileFilter(const QString& pipeFilter) {
    const QStringList parts = pipeFilter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        if (patterns == u"*.*")
            patterns = u"*"_s; // "*.*" would hide files without an extension
        filters.append(parts[i] + u" ("_s + patterns + u')');
    }
    return filters.join(u";;"_s);
}

QString chooseSaveFile(Dialogs& dialogs, QWidget* parent, const QString& pipeFilter,
                       const QString& defaultExtension, const QString& suggestedName) {
    const QString suffix = defaultExtension.startsWith(u'.') ? defaultExtension.mid(1)
                                                             : defaultExtension;
    QString name = dialogs.saveFileName(parent, qtFileFilter(pipeFilter), suffix, suggestedName);
    if (name.isEmpty())
        return {};
    if (!suffix.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += u'.' + suffix;
    if (QFileInfo::exists(name) &&
        !dialogs.askYesNo(parent, u"Confirm Save As"_s,
                          QDir::toNativeSeparators(name) +
                              u" already exists.\nDo you want to replace it?"_s))
        return {};
    return name;
}

bool saveLinesReporting(Dialogs& dialogs, QWidget* parent, const QString& fileName,
                        const QStringList& lines) {
    QString error;
    if (LineFile::write(fileName, lines, &error)) {
        dialogs.rememberSaveFolder(QFileInfo(fileName).absolutePath());
        return true;
    }
    dialogs.rememberSaveFolder({});
    dialogs.showError(parent, u"Veltrane"_s,
                      u"Could not write "_s + QDir::toNativeSeparators(fileName) + u":\n"_s +
                          error);
    return false;
}

} // namespace veltrane
