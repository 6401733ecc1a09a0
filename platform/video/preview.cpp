/*
 * Paints the latest frame or a status text on black: the setters store their state and ask for a
 * repaint, and paintEvent draws from that state.
 */
#include "platform/video/preview.h"

#include <QPainter>

namespace video {

Preview::Preview(QWidget* parent) : QWidget(parent) {
    setObjectName("VideoViewerPreview");
    // Qt then skips the background erase, so paintEvent must fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Preview::ShowFrame(const QImage& frame) {
    frame_ = frame;
    status_.clear();
    ++frames_;
    update();
    if (changed) changed();
}

void Preview::ShowStatus(const QString& status) {
    frame_ = QImage();
    status_ = status;
    update();
    if (changed) changed();
}

void Preview::SetKeepAspectRatio(bool keep) {
    keep_aspect_ = keep;
    update();
}

void Preview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!frame_.isNull()) {
        QRect target = rect();
        if (keep_aspect_) {
            // A 640x320 frame in a 300x225 widget becomes 300x150 at y 37.
            QSize s = frame_.size().scaled(size(), Qt::KeepAspectRatio);
            target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        }
        p.drawImage(target, frame_);
        return;
    }
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, status_);
}

}  // namespace video
