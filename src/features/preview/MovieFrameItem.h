#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickPaintedItem>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

#include <atomic>


namespace kestrel {

// A movie player's picture for the software scene graph, where Qt
// Multimedia's VideoOutput draws nothing: give the player this item as its
// video output (it offers `videoSink`). Each new frame is converted into one
// re-used image (NV12 and I420 as BT.709 through libyuv, 32-bit RGB formats
// copied; anything else through QVideoFrame::toImage) and drawn scaled to
// fit, centred, on black bars left transparent.
//
// Threads: the sink's frames may arrive on the player's thread; they are
// kept under a mutex and one update() is queued to the GUI thread (at most
// one pending). paint() (render thread, GUI blocked) converts the newest.
// Destruction disconnects the sink first; a queued update finds the item
// gone and does nothing.
class MovieFrameItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink* videoSink READ videoSink CONSTANT FINAL)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged FINAL)
public:
    explicit MovieFrameItem(QQuickItem* parent = nullptr);
    ~MovieFrameItem() override;

    QVideoSink* videoSink() const { return sink_; }
    bool hasFrame() const { return hasFrame_; }
    void paint(QPainter* painter) override;

signals:
    void hasFrameChanged();

private:
    void frameArrived(const QVideoFrame& frame);
    void convert(QVideoFrame frame);

    QVideoSink* sink_ = nullptr;
    QMutex mutex_;
    QVideoFrame pending_; // guarded by mutex_
    std::atomic<bool> updateQueued_{false};
    bool hasFrame_ = false;
    QImage image_;
};

} // namespace kestrel
