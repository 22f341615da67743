#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

// Whether a toast is shown, and its auto-hide. The `Toast` view draws it; a
// screen's view model may own one so that tests and the model see the same
// `isPresented` the view does.
//
// Each time `isPresented` turns true with `duration` > 0 a single-shot timer
// starts (restarting one already running); when it fires it sets
// `autoHiding` and then `isPresented` to false. A duration of 0 or less never
// hides. Clearing `isPresented` by hand cancels the timer. Properties set
// from QML take effect once the object is complete, so the order of
// `isPresented: true` and `duration` in a declaration does not matter.
//
// Main thread only. The timer belongs to the object: destroying it cancels
// a pending hide.
class ToastPresenter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY isPresentedChanged FINAL)
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)
    Q_PROPERTY(Edge edge READ edge WRITE setEdge NOTIFY edgeChanged FINAL)
    Q_PROPERTY(bool autoHiding READ autoHiding NOTIFY autoHidingChanged FINAL)
    Q_PROPERTY(bool autoHidePending READ autoHidePending NOTIFY autoHidePendingChanged FINAL)
public:
    enum class Edge { Top, Bottom };
    Q_ENUM(Edge)

    explicit ToastPresenter(QObject* parent = nullptr);

    bool isPresented() const { return presented_; }
    void setPresented(bool presented);
    // Seconds.
    double duration() const { return durationSeconds_; }
    void setDuration(double seconds);
    Edge edge() const { return edge_; }
    void setEdge(Edge edge);
    // True from an auto-hide until the next show: the view leaves with the
    // shorter hide animation.
    bool autoHiding() const { return autoHiding_; }
    bool autoHidePending() const { return timer_.isActive(); }

    Q_INVOKABLE void present() { setPresented(true); }
    Q_INVOKABLE void dismiss() { setPresented(false); }

    void classBegin() override;
    void componentComplete() override;

signals:
    void isPresentedChanged();
    void durationChanged();
    void edgeChanged();
    void autoHidingChanged();
    void autoHidePendingChanged();

private:
    void scheduleAutoHide();
    void cancelAutoHide();
    void setAutoHiding(bool value);

    QTimer timer_;
    bool presented_ = false;
    bool autoHiding_ = false;
    bool complete_ = true;
    double durationSeconds_ = 2.0;
    Edge edge_ = Edge::Bottom;
};

} // namespace kestrel
