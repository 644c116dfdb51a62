#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <future>

namespace veltrane {

// Runs blocking work (a network request, a long file job) on a worker thread and keeps the
// window painting meanwhile. By default user input waits until the work is done, so nothing the
// work depends on can change under it; a caller that lets input through (`flags`) disables what
// must not change and gives the work a way to be abandoned.
template <typename Work>
auto runResponsive(Work&& work,
                   QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents)
    -> decltype(work()) {
    auto result = std::async(std::launch::async, std::forward<Work>(work));
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents(flags);
    return result.get();
}

} // namespace veltrane
