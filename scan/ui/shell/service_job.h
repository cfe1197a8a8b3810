#pragma once
// A service procedure off the window's thread: runServiceJob starts a worker thread for the
// one job and keeps the window's event loop running until it ends, so the window paints,
// answers the window manager and hears Stop while the device work blocks the worker. The
// procedure reaches the window only through its port (window_service_port.h): log lines and
// progress as queued calls, questions, messages and the port's driver steps as blocking
// queued calls. Interface thread only; nothing here pumps events from inside a procedure.
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <memory>
#include <type_traits>
#include <utility>

namespace cloudwend {

// Calls `fn` on the thread of `context` and waits for it; directly when already there.
template <class F>
auto callOnThreadOf(QObject* context, F&& fn) -> decltype(fn())
{
    using R = decltype(fn());
    if (!context || QThread::currentThread() == context->thread()) return fn();
    if constexpr (std::is_void<R>::value) {
        QMetaObject::invokeMethod(context, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(context, [&fn, &result] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Hands `fn` to the thread of `context` without waiting (calls are delivered in order);
// directly when already there.
template <class F>
void postToThreadOf(QObject* context, F&& fn)
{
    if (!context || QThread::currentThread() == context->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(context, std::forward<F>(fn), Qt::QueuedConnection);
}

// Runs `job` on a worker thread of its own and returns its result once it has ended; the
// caller's event loop runs meanwhile (the queued calls of the port are delivered before
// this returns).
template <class F>
auto runServiceJob(F&& job) -> decltype(job())
{
    using R = decltype(job());
    QEventLoop loop;
    if constexpr (std::is_void<R>::value) {
        std::unique_ptr<QThread> worker(QThread::create([&job] { job(); }));
        QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        worker->start();
        loop.exec();
        worker->wait();
    } else {
        R result{};
        std::unique_ptr<QThread> worker(QThread::create([&job, &result] { result = job(); }));
        QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        worker->start();
        loop.exec();
        worker->wait();
        return result;
    }
}

}  // namespace cloudwend
