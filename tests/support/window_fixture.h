#pragma once

#include "app/main.h"
#include "app/windows.h"
#include "tests/support/scripted_dialogs.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace veltrane::test {

// A fresh application data folder in a temporary folder and the six windows on top of it,
// with scripted dialogs. The main window is shown, which loads the settings.
class WindowFixture {
public:
    explicit WindowFixture(bool show = true) {
        qputenv("appdata", home.path().toUtf8());
        appData = QDir(home.path()).filePath(QStringLiteral("Veltrane"));
        QDir().mkpath(appData);
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        windows = std::make_unique<Windows>(appData, std::move(scripted));
        main()->Timer1->stop(); // no update check during tests
        if (show)
            main()->show();
    }

    TsiteCrawler* main() const { return windows->siteCrawler; }
    QString rootDataFolder() const { return QDir(appData).filePath(QStringLiteral("_DATA")); }

    QTemporaryDir home;
    QString appData;
    ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<Windows> windows;
};

// Runs `action` once the modal dialog `dialog` is showing, then returns; used to answer a
// window that a handler opens with exec(). The action must close the dialog.
inline void whenShown(QWidget* dialog, std::function<void()> action) {
    auto* timer = new QTimer(dialog);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, dialog, [timer, dialog, action] {
        if (!dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

} // namespace veltrane::test
