/*
 * Runs work for Qt Multimedia on three event-loop threads, each started on first use: one for
 * media objects, one for video sinks, one for audio. Each is a LoopThread with a plain QObject
 * living on it, so a functor invoked on that object runs there. Media and sink calls block until
 * the work is done; audio calls wait a bounded time and can mark their thread stuck for good.
 * Starting the media thread installs the message filter and then starts the backend, ahead of any
 * caller's work.
 */
#include "platform/camera/QtMediaThread.h"

#include "platform/camera/QtMediaBackend.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestrel::qtmedia {

namespace {
QtMessageHandler previousHandler = nullptr;
std::atomic<bool> noServerLogged{false};

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("PulseAudioService: pa_context_connect() failed"))) {
        // The exchange lets one thread alone see false, so failures on several threads still give
        // one notice.
        if (!noServerLogged.exchange(true))
            log::notice(log::Category::capture, "No sound server answers (PulseAudio or PipeWire): system microphones are unavailable");
        return;
    }
    if (previousHandler) {
        previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

struct LoopThread {
    QThread thread;
    QObject* object = nullptr;
    std::atomic<bool> stuck{false}; // a bounded run did not come back

    explicit LoopThread(const char* name)
    {
        thread.setObjectName(QString::fromLatin1(name));
        thread.start();
        object = new QObject;
        // The object is made on the calling thread; only after this move do queued calls to it run
        // in the new thread's loop.
        object->moveToThread(&thread);
        // Stop with the application; objects on the thread are deleted by their owners first.
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [this] { shutDown(); });
    }
    void shutDown()
    {
        if (!thread.isRunning() || stuck)
            return; // a stuck thread is left to the process's exit

        QObject* o = object;
        // Deleted on its own thread while the loop still runs: after quit() nothing would serve
        // this blocking call.
        QMetaObject::invokeMethod(o, [o] { delete o; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void run(const std::function<void()>& work)
    {
        // A blocking queued call to the current thread would deadlock, so nested calls run in
        // place.
        if (QThread::currentThread() == &thread) {
            work();
            return;
        }
        QMetaObject::invokeMethod(object, [&work] { work(); }, Qt::BlockingQueuedConnection);
    }
    bool runFor(std::function<void()> work, int timeoutMs)
    {
        if (stuck)
            return false;
        if (QThread::currentThread() == &thread) {
            work();
            return true;
        }
        // Shared with the queued functor, which after a timeout may still run and set the promise
        // when this call is long gone.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        QMetaObject::invokeMethod(object, [work = std::move(work), done] {
            work();
            done->set_value();
        }, Qt::QueuedConnection);
        if (finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready)
            return true;
        // Nothing sets this back, even if the work ends later: further calls are refused and
        // shutDown() does not wait for the thread.
        stuck = true;
        log::error(log::Category::capture, "The %{public}s thread did not finish its work within %d ms and is abandoned",
                   thread.objectName().toStdString(), timeoutMs);
        return false;
    }
};

LoopThread& instance()
{
    static LoopThread* shared = [] {
        installMessageFilter();
        auto* thread = new LoopThread("qt.media");
        // Before the first Qt Multimedia object, on the thread they live on.
        thread->run([] { startBackend(); });
        return thread;
    }(); // lives as long as the application
    return *shared;
}

LoopThread& sinkInstance()
{
    static LoopThread* shared = new LoopThread("qt.media.sinks");
    return *shared;
}

std::atomic<LoopThread*>& audioThreadPointer();

LoopThread& audioInstance()
{
    static LoopThread* shared = [] {
        auto* thread = new LoopThread("qt.media.audio");
        // Published so that audioThreadStuck() can look at the thread without starting it.
        audioThreadPointer() = thread;
        return thread;
    }();
    return *shared;
}
} // namespace

void installMessageFilter()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QtMessageHandler current = qInstallMessageHandler(filterMessage);
    // Without this test a second installation would make the filter its own predecessor, and
    // passing a message on would recurse without end.
    if (current != filterMessage)
        previousHandler = current; // chains to whatever came last (a test's recorder, Qt's default)
}

bool isAvailable()
{
    return QCoreApplication::instance() != nullptr;
}

QObject* context()
{
    return instance().object;
}

void run(const std::function<void()>& work)
{
    instance().run(work);
}

void runOnSinkThread(const std::function<void()>& work)
{
    sinkInstance().run(work);
}

bool runOnAudioThread(std::function<void()> work, int timeoutMs)
{
    return audioInstance().runFor(std::move(work), timeoutMs);
}

namespace {
std::atomic<LoopThread*> audioThreadIfStarted{nullptr};
std::atomic<LoopThread*>& audioThreadPointer()
{
    return audioThreadIfStarted;
}
}

bool audioThreadStuck()
{
    LoopThread* audio = audioThreadIfStarted.load();
    return audio && audio->stuck.load();
}

void exitNow(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace kestrel::qtmedia
