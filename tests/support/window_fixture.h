#pragma once

#include "app/main.h"
#include "app/windows.h"
#include "crawl/crawl_controller.h"
#include "tests/support/scripted_dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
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

    // Presses Run as the user does; the test then drives the clock's ticks.
    void pressRun() {
        main()->tbGenerateClick();
        main()->masterClock->stop();
    }

    // Ticks as the clock would until the run has ended (Stop disabled again and the crawl
    // over), at most `seconds`.
    bool tickUntilRunEnded(int seconds = 30) {
        const auto ended = [this] {
            return !main()->ToolButton3->isEnabled() && !main()->crawl().crawling();
        };
        QElapsedTimer t;
        t.start();
        while (!ended() && t.elapsed() < seconds * 1000) {
            QTest::qWait(50);
            main()->masterClockTimer();
            main()->masterClock->stop();
        }
        return ended();
    }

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
