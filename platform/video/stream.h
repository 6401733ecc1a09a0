// One live camera stream on GStreamer: an HTTP motion JPEG (souphttpsrc) or RTSP (rtspsrc)
// source, decodebin, videoconvert and an appsink whose frames go to a Preview on the GUI thread.
// The login is set as the source's properties, never in the address. Redirects are refused.
//
// Start returns at once; frames and the outcome ("Unauthorized", ...) arrive in the preview.
// Stop (also a new Start and the destructor) ends the stream before it returns; nothing of a
// stopped stream reaches the preview afterwards.
#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "platform/video/preview.h"

namespace video {

struct StreamRequest {
    enum class Source { Http, Rtsp };
    Source source = Source::Http;
    std::string url;   // checked by the caller; holds no login
    std::string host;  // the host and port the url names (redirects elsewhere are refused)
    int port = 0;
    std::string user;
    std::string password;
};

// Initialises GStreamer once, with its debug output off; false when it cannot start.
bool InitGStreamer();

class Stream {
  public:
    explicit Stream(Preview* preview);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // False (with a status in the preview) when the pipeline cannot be made.
    bool Start(const StreamRequest& request);
    void Stop();
    bool Running() const { return session_ != nullptr; }

  private:
    struct Session;
    QPointer<Preview> preview_;
    std::shared_ptr<Session> session_;
};

}  // namespace video
