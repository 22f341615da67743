#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

// The timed part of a countdown: `start()` arms a single-shot timer of
// `duration` seconds that emits `finished()`. The circular countdown view
// starts it when it appears and cancels it when it disappears.
//
// Main thread only. `start()` cancels a running countdown before arming a
// new one; `cancel()` and destruction drop a pending `finished()`, so a
// countdown that goes away early never reports.
class CountdownTask : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged FINAL)
public:
    explicit CountdownTask(QObject* parent = nullptr);

    // Seconds; read when the countdown starts.
    double duration() const { return durationSeconds_; }
    void setDuration(double seconds);
    bool isRunning() const { return timer_.isActive(); }

    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();

signals:
    void durationChanged();
    void runningChanged();
    void finished();

private:
    QTimer timer_;
    double durationSeconds_ = 3.0;
};

} // namespace kestrel
