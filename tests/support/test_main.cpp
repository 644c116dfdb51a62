/*
 * Runs every test class registered through registerTest, or only the one named on the command
 * line, under one application object, and returns the summed failures. Registrations come from
 * static initializers before main, and runAll then prepares curl and test paths and executes each
 * class in registration order.
 */
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

#ifdef VELTRANE_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

#include <curl/curl.h>

namespace veltrane::test {

namespace {

struct Entry {
    const char* name;
    std::function<QObject*()> factory;
};

// A function-local static, so registrations from other files' static initializers find it built in
// whatever order those run.
std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

} // namespace

int registerTest(const char* name, std::function<QObject*()> factory) {
    registry().push_back({name, std::move(factory)});
    return static_cast<int>(registry().size());
}

int runAll(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QStandardPaths::setTestModeEnabled(true);
    TestApplication app(argc, argv);

    // An optional first argument names the one class to run; the rest goes to Qt Test.
    std::vector<char*> args(argv, argv + argc);
    const char* only = nullptr;
    // Only an argument not starting with '-' counts as a class name; it is removed so Qt Test
    // never sees it.
    if (args.size() > 1 && args[1][0] != '-') {
        only = args[1];
        args.erase(args.begin() + 1);
    }

    int failures = 0;
    bool ran = false;
    for (const Entry& entry : registry()) {
        if (only && qstrcmp(only, entry.name) != 0)
            continue;
        ran = true;
        std::unique_ptr<QObject> test(entry.factory());
        failures += QTest::qExec(test.get(), static_cast<int>(args.size()), args.data());
    }
    curl_global_cleanup();
    // A name matching no class, or an empty registry, fails with 1 rather than passing.
    if (!ran) {
        qWarning("no test class named %s", only ? only : "(any)");
        return 1;
    }
    return failures;
}

} // namespace veltrane::test

int main(int argc, char** argv) { return veltrane::test::runAll(argc, argv); }
