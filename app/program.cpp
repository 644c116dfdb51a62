#include "app/dialogs.h"
#include "app/main.h"
#include "app/windows.h"
#include "engine/memory.h"

#include <QApplication>

#include <curl/curl.h>

int main(int argc, char* argv[]) {
    veltrane::engine::keepFreedMemoryForReuse();
    // libcurl's global state is set up once, before any thread can use it.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const QString appDataFolder = veltrane::prepareApplicationDataFolder();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationVersion(QStringLiteral(VELTRANE_VERSION_TEXT));

    int status = 0;
    {
        veltrane::Windows windows(appDataFolder, std::make_unique<veltrane::QtDialogs>());
        windows.siteCrawler->show();
        status = QApplication::exec();
    }
    curl_global_cleanup();
    return status;
}
