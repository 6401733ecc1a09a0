// The viewer's preview: a child window that shows the latest frame stretched to its size, or a
// short status text ("Connecting ...", "Unauthorized") on black.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

namespace video {

class Preview : public QWidget {
  public:
    explicit Preview(QWidget* parent);

    void ShowFrame(const QImage& frame);
    void ShowStatus(const QString& status);  // drops the frame
    void SetKeepAspectRatio(bool keep);

    QImage Frame() const { return frame_; }
    QString Status() const { return status_; }
    int FrameCount() const { return frames_; }

    // Runs after each frame or status change (tests wait on it).
    std::function<void()> changed;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage frame_;
    QString status_;
    int frames_ = 0;
    bool keep_aspect_ = false;
};

}  // namespace video
