#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace kestrel {

// Asks once per launch, after the user has looked at a fresh capture,
// whether they like the app; a positive answer leads, a second later, to the
// review action. With no review action (no review page configured) it never
// asks: a "Love it!" that leads nowhere is not offered. The flags live in
// memory only: a new launch (a new instance) starts over.
//
// Main thread only. Both delays are single-shot timers owned by this object:
// destroying it drops a pending alert and a pending review request.
class ReviewRequestHelper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasRatedOrDismissed READ hasRatedOrDismissed NOTIFY flagsChanged FINAL)
    Q_PROPERTY(bool ratingPromptShownThisLaunch READ ratingPromptShownThisLaunch NOTIFY flagsChanged FINAL)
    Q_PROPERTY(bool didTrigger READ didTrigger NOTIFY flagsChanged FINAL)
    // The alert is presented; the alert writes false back when it closes.
    Q_PROPERTY(bool showRatingAlert READ showRatingAlert WRITE setShowRatingAlert NOTIFY showRatingAlertChanged FINAL)
    // The page the review action opens (a setting, empty by default); with
    // none the positive answer only sets the flag.
    Q_PROPERTY(QString reviewPageUrl READ reviewPageUrl WRITE setReviewPageUrl NOTIFY reviewPageUrlChanged FINAL)
public:
    explicit ReviewRequestHelper(QObject* parent = nullptr);

    bool hasRatedOrDismissed() const { return hasRatedOrDismissed_; }
    bool ratingPromptShownThisLaunch() const { return ratingPromptShownThisLaunch_; }
    bool didTrigger() const { return didTrigger_; }
    bool showRatingAlert() const { return showRatingAlert_; }
    void setShowRatingAlert(bool show);
    QString reviewPageUrl() const { return reviewPageUrl_; }
    void setReviewPageUrl(const QString& url);

    // Replaces the review action (default: open reviewPageUrl, if any,
    // through the system links). An empty function means none.
    void setRequestReviewAction(std::function<void()> action);
    // How long after the positive answer the review action runs (1 s).
    void setReviewRequestDelay(std::chrono::milliseconds delay) { reviewDelay_.setInterval(delay); }
    // A review action is set, or the review page is a web page.
    bool canRequestReview() const;

    // Schedules the alert `seconds` from now, unless there is no review to
    // ask for, a prompt was already scheduled in this launch or the user
    // answered positively.
    Q_INVOKABLE void triggerAfterDelay(double seconds);
    // The positive answer: sets hasRatedOrDismissed, then runs the review
    // action after the review request delay.
    Q_INVOKABLE void answerPositively();
    // Runs the review action after the delay (no flag changes).
    Q_INVOKABLE void requestReviewAfterPositiveAnswer();

signals:
    void flagsChanged();
    void showRatingAlertChanged();
    void reviewPageUrlChanged();

private:
    void openReviewPage() const;

    bool hasRatedOrDismissed_ = false;
    bool ratingPromptShownThisLaunch_ = false;
    bool showRatingAlert_ = false;
    bool didTrigger_ = false;
    QString reviewPageUrl_;
    std::function<void()> requestReviewAction_;
    bool customAction_ = false;
    QTimer alertDelay_;
    QTimer reviewDelay_;
};

} // namespace kestrel
