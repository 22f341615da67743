/*
 * Runs one QTimer shot for the set number of seconds and signals its start, stop and end; whether
 * it runs is read from the timer itself, so no second flag has to be kept in step.
 */
#include "features/shared/CountdownTask.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

CountdownTask::CountdownTask(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // A single-shot timer is already inactive when it fires, so isRunning() reads false in both
    // signals.
    connect(&timer_, &QTimer::timeout, this, [this] {
        emit runningChanged();
        emit finished();
    });
}

void CountdownTask::setDuration(double seconds)
{
    if (durationSeconds_ == seconds)
        return;
    durationSeconds_ = seconds;
    emit durationChanged();
}

void CountdownTask::start()
{
    const bool wasRunning = timer_.isActive();
    // Non-finite lengths count as 0, and the cap of a day keeps the milliseconds within an int:
    // 86400 s gives 86400000.
    const double seconds = std::isfinite(durationSeconds_) ? std::clamp(durationSeconds_, 0.0, 86400.0) : 0.0;
    timer_.start(static_cast<int>(std::lround(seconds * 1000.0)));
    if (!wasRunning)
        emit runningChanged();
}

void CountdownTask::cancel()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    emit runningChanged();
}

} // namespace kestrel
