#pragma once

#include <QObject>

#include <functional>

// One test executable per folder holds several Qt Test classes. Each registers itself with
// VELTRANE_TEST; the executable runs all of them, or only the class named as first argument.
namespace veltrane::test {

int registerTest(const char* name, std::function<QObject*()> factory);
int runAll(int argc, char** argv);

} // namespace veltrane::test

#define VELTRANE_TEST(Class)                                                                     \
    static const int Class##Registered =                                                         \
        ::veltrane::test::registerTest(#Class, [] { return new Class; });
