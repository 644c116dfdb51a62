#pragma once

#include "app/dialogs.h"

#include <QStringList>

#include <deque>

namespace veltrane::test {

// Dialogs that answer from a script and remember what they were asked.
class ScriptedDialogs final : public Dialogs {
public:
    struct Call {
        QString kind; // "ask", "inform", "error", "save", "saveFolder", "open", "folder", "url"
        QString title;
        QString text;  // message text, file filter or URL
        QString extra; // default suffix of a file dialog
    };

    std::deque<bool> answers;        // askYesNo, in order; No when empty
    std::deque<QString> fileNames;   // save/open/folder pickers, in order; cancel when empty
    QList<Call> calls;

    QList<Call> callsOf(const QString& kind) const {
        QList<Call> result;
        for (const Call& c : calls)
            if (c.kind == kind)
                result.append(c);
        return result;
    }

    bool askYesNo(QWidget*, const QString& title, const QString& text) override {
        calls.append({QStringLiteral("ask"), title, text, {}});
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void inform(QWidget*, const QString& title, const QString& text) override {
        calls.append({QStringLiteral("inform"), title, text, {}});
    }
    void showError(QWidget*, const QString& title, const QString& text) override {
        calls.append({QStringLiteral("error"), title, text, {}});
    }
    // A save call keeps the suggested name as its title.
    QString saveFileName(QWidget*, const QString& filter, const QString& suffix,
                         const QString& suggestedName) override {
        calls.append({QStringLiteral("save"), suggestedName, filter, suffix});
        return nextFileName();
    }
    void rememberSaveFolder(const QString& folder) override {
        calls.append({QStringLiteral("saveFolder"), {}, folder, {}});
    }
    QString openFileName(QWidget*, const QString& filter, const QString& suffix) override {
        calls.append({QStringLiteral("open"), {}, filter, suffix});
        return nextFileName();
    }
    QString folderName(QWidget*, const QString& current) override {
        calls.append({QStringLiteral("folder"), {}, current, {}});
        return nextFileName();
    }
    bool browserStarts = true; // what openUrl answers
    bool openUrl(const QUrl& url) override {
        calls.append({QStringLiteral("url"), {}, url.toString(), {}});
        return browserStarts;
    }

private:
    QString nextFileName() {
        if (fileNames.empty())
            return {};
        QString name = fileNames.front();
        fileNames.pop_front();
        return name;
    }
};

} // namespace veltrane::test
