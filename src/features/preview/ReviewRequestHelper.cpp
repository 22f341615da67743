/*
 * Runs the rating prompt in two stages, each on its own single-shot timer: the first raises the
 * alert flag, the second, started by a positive answer, runs a supplied action or opens the
 * configured page. Nothing here links the stages, so whoever shows the alert has to report the
 * answer. The flags that block another prompt are only ever set, not cleared.
 */
#include "features/preview/ReviewRequestHelper.h"

#include "platform/SystemLinks.h"

#include <QUrl>

#include <cmath>

namespace kestrel {

ReviewRequestHelper::ReviewRequestHelper(QObject* parent)
    : QObject(parent)
{
    alertDelay_.setSingleShot(true);
    connect(&alertDelay_, &QTimer::timeout, this, [this] { setShowRatingAlert(true); });
    reviewDelay_.setSingleShot(true);
    reviewDelay_.setInterval(std::chrono::milliseconds(1000));
    connect(&reviewDelay_, &QTimer::timeout, this, [this] {
        if (customAction_) {
            if (requestReviewAction_)
                requestReviewAction_();
        } else {
            openReviewPage();
        }
    });
}

void ReviewRequestHelper::setShowRatingAlert(bool show)
{
    if (showRatingAlert_ == show)
        return;
    showRatingAlert_ = show;
    emit showRatingAlertChanged();
}

void ReviewRequestHelper::setReviewPageUrl(const QString& url)
{
    if (reviewPageUrl_ == url)
        return;
    reviewPageUrl_ = url;
    emit reviewPageUrlChanged();
}

void ReviewRequestHelper::setRequestReviewAction(std::function<void()> action)
{
    requestReviewAction_ = std::move(action);
    // Set even for an empty function, which then also turns off the fallback to the review page.
    customAction_ = true;
}

namespace {
// Only a web page: the setting is text the user may have typed.
QUrl webPage(const QString& text)
{
    const QUrl url(text.trimmed());
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) ? url
                                                                                                              : QUrl();
}
} // namespace

bool ReviewRequestHelper::canRequestReview() const
{
    return customAction_ ? bool(requestReviewAction_) : !webPage(reviewPageUrl_).isEmpty();
}

void ReviewRequestHelper::triggerAfterDelay(double seconds)
{
    if (didTrigger_ || hasRatedOrDismissed_ || ratingPromptShownThisLaunch_ || !canRequestReview())
        return;
    didTrigger_ = true;
    ratingPromptShownThisLaunch_ = true;
    emit flagsChanged();
    // A negative or non-finite delay counts as 0, so the alert comes on the next timer pass; 1.5
    // gives 1500 ms.
    const double ms = std::isfinite(seconds) ? std::max(0.0, seconds * 1000.0) : 0.0;
    alertDelay_.start(static_cast<int>(std::lround(ms)));
}

void ReviewRequestHelper::answerPositively()
{
    if (!hasRatedOrDismissed_) {
        hasRatedOrDismissed_ = true;
        emit flagsChanged();
    }
    requestReviewAfterPositiveAnswer();
}

void ReviewRequestHelper::requestReviewAfterPositiveAnswer()
{
    // Starting a running timer restarts it, so two answers within the delay lead to one review
    // action, timed from the later one.
    reviewDelay_.start();
}

void ReviewRequestHelper::openReviewPage() const
{
    // The address is checked again here because it can change while the delay runs.
    if (const QUrl url = webPage(reviewPageUrl_); !url.isEmpty())
        systemlinks::openUrl(url);
}

} // namespace kestrel
