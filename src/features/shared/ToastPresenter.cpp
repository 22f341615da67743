/*
 * Keeps the shown state and the hide timer in step: showing arms the timer, hiding stops it, and a
 * timeout hides through the same setter as a manual dismissal.
 */
#include "features/shared/ToastPresenter.h"

#include <cmath>

namespace kestrel {

ToastPresenter::ToastPresenter(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The timer is already inactive here, so cancelAutoHide() won't signal this change.
        // autoHiding is set before hiding so that handlers of isPresentedChanged already see it.
        emit autoHidePendingChanged();
        setAutoHiding(true);
        setPresented(false);
    });
}

void ToastPresenter::setPresented(bool presented)
{
    // Presenting a toast that is already shown ends here and doesn't extend its time.
    if (presented_ == presented)
        return;
    presented_ = presented;
    if (presented_) {
        setAutoHiding(false);
        scheduleAutoHide();
    } else {
        cancelAutoHide();
    }
    emit isPresentedChanged();
}

void ToastPresenter::setDuration(double seconds)
{
    if (durationSeconds_ == seconds)
        return;
    // A pending hide keeps its old length; the new one counts from the next scheduling.
    durationSeconds_ = seconds;
    emit durationChanged();
}

void ToastPresenter::setEdge(Edge edge)
{
    if (edge_ == edge)
        return;
    edge_ = edge;
    emit edgeChanged();
}

void ToastPresenter::classBegin()
{
    complete_ = false;
}

void ToastPresenter::componentComplete()
{
    complete_ = true;
    if (presented_)
        scheduleAutoHide();
}

void ToastPresenter::scheduleAutoHide()
{
    // While QML is still setting properties the timer waits; componentComplete() then arms it with
    // the final duration.
    if (!complete_)
        return;
    const bool wasPending = timer_.isActive();
    timer_.stop();
    // Written as a negation so that NaN, which fails every comparison, also means no auto-hide.
    if (!(durationSeconds_ > 0) || !std::isfinite(durationSeconds_)) {
        if (wasPending)
            emit autoHidePendingChanged();
        return;
    }
    timer_.start(static_cast<int>(std::lround(std::min(durationSeconds_, 86400.0) * 1000.0)));
    if (!wasPending)
        emit autoHidePendingChanged();
}

void ToastPresenter::cancelAutoHide()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    emit autoHidePendingChanged();
}

void ToastPresenter::setAutoHiding(bool value)
{
    if (autoHiding_ == value)
        return;
    autoHiding_ = value;
    emit autoHidingChanged();
}

} // namespace kestrel
