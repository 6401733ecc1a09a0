// Protocol "video": a camera's live video.
//
// Motion JPEG over HTTP on the device's HTTP port (--port): GET of the path (option
// path, default /video.mjpg) behind a Basic or Digest login answers
// multipart/x-mixed-replace with one JPEG part per frame (option fps, default 10) until the
// client goes. Each frame is a 160 x 120 picture of one solid colour (option color=RRGGBB,
// default ff0000). Option redirect=URL answers the path with "302 Found" to URL instead.
//
// RTSP on option rtsp-port (default 554, 0 for none) from gst-rtsp-server at the path of
// option rtsp-path (default /mp2): a clip of the same colour made at start (motion JPEG over
// RTP, 30 s), behind a Basic login. The server runs on a thread of its own. Option
// rtsp-redirect=URL answers every RTSP request on that port with "302 Moved Temporarily" to
// URL instead (no server then).
//
// Login options: user (default root), pass (default mulk), auth=basic|digest (HTTP only).
//
// Report lines: "mjpeg-unauthorized PATH", "mjpeg-stream PATH", "mjpeg-closed",
// "mjpeg-notfound PATH", "mjpeg-redirect", "rtsp-connected", "rtsp-setup PATH", "rtsp-play",
// "rtsp-teardown", "rtsp-closed", "rtsp-redirect METHOD". The password is never reported.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/devicesim/protocol.h"
#include "tests/sim/nvr_server.h"

namespace {

// Serves one still picture as endless video over HTTP, and the same colour as a clip over RTSP.
// The Video constructor checks the options, starts GStreamer and encodes the single JPEG that
// every HTTP viewer then gets. Bind names the ports the host listens on, and OnReady, when RTSP is
// wanted without a redirect, records the clip and starts RtspCamera on its own thread. That thread
// never calls the host: it queues text lines, and Drain fetches them on a timer. HTTP streams are
// driven by timers too, each SendFrame scheduling the next until the connection is closed.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr std::size_t kMaxRequestHead = 65536;
// Announced once in the response header without dashes; SendFrame puts "--" before it to open each
// part, so both uses must stay the same text.
constexpr char kBoundary[] = "vantrelframe";

// Ends the whole process with status 1. Callers rely on it not returning: the code after a failed
// check uses the pointer or value without testing it again.
[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "error video: %s\n", why.c_str());
    std::exit(1);
}

// One JPEG of a solid colour (0xRRGGBB).
std::string SolidJpeg(unsigned rgb) {
    // The colour property takes ARGB as a decimal number, so the top byte is set to make it
    // opaque: ff0000 becomes 0xffff0000, written 4294901760. Without num-buffers=1 the source
    // would keep producing frames.
    const std::string launch =
        "videotestsrc num-buffers=1 pattern=solid-color foreground-color=" +
        std::to_string(0xff000000u | rgb) + " ! video/x-raw,width=" + std::to_string(kWidth) +
        ",height=" + std::to_string(kHeight) + " ! jpegenc ! appsink name=out";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    if (pipeline == nullptr) Fail("cannot encode a frame");
    // This lookup returns a reference of its own, hence the separate unref of the sink below.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Blocks until the frame has been encoded, and gives null if the stream ends without one; jpeg
    // then stays empty and the check at the end stops the program.
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    std::string jpeg;
    if (sample != nullptr) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The bytes are copied because the buffer belongs to the sample and goes away with it.
            // For the same reason only the sample is unreferenced.
            jpeg.assign(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    // A GStreamer element must be back in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (jpeg.empty()) Fail("cannot encode a frame");
    return jpeg;
}

// A 30 s motion JPEG clip of a solid colour in a temporary Matroska file.
std::string MakeClip(unsigned rgb) {
    char path[] = "/tmp/devicesim-clip-XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates the file, which reserves a unique name. The
    // descriptor is not needed, since filesink opens the file again by that name.
    int fd = mkstemp(path);
    if (fd < 0) Fail("cannot make the clip file");
    close(fd);
    // 300 frames at 10 per second give the 30 s of clip. I420 keeps the JPEGs in 4:2:0 sampling,
    // one of the forms the RTP payload format for JPEG can carry.
    const std::string launch =
        "videotestsrc num-buffers=300 pattern=solid-color foreground-color=" +
        std::to_string(0xff000000u | rgb) + " ! video/x-raw,width=" + std::to_string(kWidth) +
        ",height=" + std::to_string(kHeight) +
        ",framerate=10/1,format=I420 ! jpegenc ! matroskamux ! filesink location=" + path;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    if (pipeline == nullptr) Fail("cannot make the clip");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits at most 30 s of real time, which is separate from the clip's length: nothing here
    // paces the pipeline to the clock. A timeout gives a null message and counts as failure, like
    // an error. Only end of stream shows that the muxer has finished the file.
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!ok) Fail("cannot make the clip");
    // The file stays on disk and the caller has to delete it; ~Video does so.
    return path;
}

// gst-rtsp-server on its own thread and main context; its events are queued as report lines
// that the device loop prints.
class RtspCamera {
  public:
    // Everything is configured and the signal connected before the server is attached, and the
    // thread starts last, so no client can be handled by a half-built server. The clip must
    // already exist, because the media pipeline reads it by name.
    RtspCamera(int port, const std::string& path, const std::string& clip, const std::string& user,
               const std::string& password) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        server_ = gst_rtsp_server_new();
        gst_rtsp_server_set_address(server_, "0.0.0.0");
        gst_rtsp_server_set_service(server_, std::to_string(port).c_str());

        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        // The server finds the streams of a launch line by the names pay0, pay1 and so on, so this
        // name is required. 26 is the static RTP payload type for JPEG.
        const std::string launch = "( filesrc location=" + clip +
                                   " ! matroskademux ! rtpjpegpay name=pay0 pt=26 )";
        gst_rtsp_media_factory_set_launch(factory, launch.c_str());
        // Not shared: each client gets a pipeline of its own and so sees the clip from its start.
        gst_rtsp_media_factory_set_shared(factory, FALSE);
        // Only RTP interleaved in the RTSP connection is offered; a client that asks for UDP alone
        // cannot set up the stream.
        gst_rtsp_media_factory_set_protocols(factory, GST_RTSP_LOWER_TRANS_TCP);
        // The role name has to equal the one in the token below. A login yields the token, the
        // token names the role, and the role grants access to the factory and the right to
        // construct its media.
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN,
                                        TRUE, nullptr);
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
        // The mount points take over the factory's reference, which is why it is not unreferenced
        // here, unlike mounts, token and auth.
        gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
        g_object_unref(mounts);

        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token =
            gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server_, auth);
        g_object_unref(auth);

        g_signal_connect(server_, "client-connected", G_CALLBACK(OnClient), this);
        if (gst_rtsp_server_attach(server_, context_) == 0) Fail("cannot listen for RTSP");
        // The context is made the thread's default while the loop runs, so that GLib code called
        // from it attaches its sources to this context rather than the global one.
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    // The loop is stopped and the thread joined before anything is released, since the thread uses
    // loop_ and context_ until it returns.
    ~RtspCamera() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_object_unref(server_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Called from the device loop while other threads may be adding. Copying and clearing under
    // one lock means that no line is lost or handed out twice.
    std::vector<std::string> TakeReports() {
        Reports& r = Queue();
        std::lock_guard<std::mutex> lock(r.mu);
        std::vector<std::string> out(r.lines.begin(), r.lines.end());
        r.lines.clear();
        return out;
    }

  private:
    // The server's objects may outlive this one (media threads end after it): their signals
    // write to a queue that lives as long as the process.
    struct Reports {
        std::mutex mu;
        std::deque<std::string> lines;
    };
    static Reports& Queue() {
        // Allocated once and deliberately never freed, so a late signal still finds a valid mutex
        // and queue during shutdown.
        static Reports* const reports = new Reports;
        return *reports;
    }
    static void Add(std::string line) {
        Reports& r = Queue();
        std::lock_guard<std::mutex> lock(r.mu);
        r.lines.push_back(std::move(line));
    }

    // Runs for each new client and hooks up its further signals. The data pointer is passed along
    // but no handler reads it, so they depend on the queue alone and not on a living RtspCamera.
    static void OnClient(GstRTSPServer*, GstRTSPClient* client, gpointer data) {
        Add("rtsp-connected");
        g_signal_connect(client, "setup-request", G_CALLBACK(OnSetup), data);
        g_signal_connect(client, "play-request", G_CALLBACK(OnPlay), data);
        g_signal_connect(client, "teardown-request", G_CALLBACK(OnTeardown), data);
        g_signal_connect(client, "closed", G_CALLBACK(OnClosed), data);
    }
    static void OnSetup(GstRTSPClient*, GstRTSPContext* ctx, gpointer) {
        // The context, its URL or the path may be null; the report then ends with an empty path.
        const GstRTSPUrl* url = ctx != nullptr ? ctx->uri : nullptr;
        const char* path = url != nullptr && url->abspath != nullptr ? url->abspath : "";
        Add(std::string("rtsp-setup ") + path);
    }
    static void OnPlay(GstRTSPClient*, GstRTSPContext*, gpointer) { Add("rtsp-play"); }
    static void OnTeardown(GstRTSPClient*, GstRTSPContext*, gpointer) { Add("rtsp-teardown"); }
    static void OnClosed(GstRTSPClient*, gpointer) { Add("rtsp-closed"); }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GstRTSPServer* server_ = nullptr;
    std::thread thread_;
};

// Attached to a connection as soon as its HTTP request is taken up, whatever the answer. Its
// presence makes OnTcpData ignore further input, and the flag tells OnTcpClosed whether a stream
// had begun.
struct Viewer {
    bool streaming = false;
};

class Video : public devicesim::Protocol {
  public:
    explicit Video(devicesim::Host& host) : host_(host) {
        const devicesim::OptionSet& o = host_.Options();
        const std::string auth = o.Get("auth", "basic");
        if (auth != "basic" && auth != "digest") Fail("auth must be basic or digest");
        user_ = o.Get("user", "root");
        password_ = o.Get("pass", "mulk");
        path_ = o.Get("path", "/video.mjpg");
        rtspPath_ = o.Get("rtsp-path", "/mp2");
        redirect_ = o.Get("redirect", "");
        rtspRedirect_ = o.Get("rtsp-redirect", "");
        const long long fps = o.GetInt("fps", 10);
        if (fps < 1 || fps > 50) Fail("fps: 1 to 50");
        // Whole milliseconds, rounded down: 10 fps gives 100, 30 gives 33. The limits on fps keep
        // the delay between 20 and 1000.
        frameMs_ = static_cast<int>(1000 / fps);
        const std::string color = o.Get("color", "ff0000");
        char* end = nullptr;
        const unsigned long rgb = std::strtoul(color.c_str(), &end, 16);
        // The end pointer shows where parsing stopped: "12345g" has six characters but stops at
        // the g and is refused.
        if (color.size() != 6 || end == nullptr || *end != '\0') Fail("color: RRGGBB");
        rgb_ = static_cast<unsigned>(rgb);
        // Held as long long so that the range check sees the number as given, before any narrowing
        // to a port.
        rtspPort_ = o.GetInt("rtsp-port", 554);
        if (rtspPort_ < 0 || rtspPort_ > 65535) Fail("rtsp-port: 0 to 65535");
        // The choice of Basic or Digest reaches only this HTTP login; RtspCamera gets the same
        // user and password but always uses Basic.
        login_ = std::make_unique<nvrsim::HttpLogin>(auth == "digest", user_, password_, "Camera");
        // The simulator prints report lines only, whatever GST_DEBUG asks for.
        for (const char* name : {"GST_DEBUG", "GST_DEBUG_FILE", "GST_DEBUG_DUMP_DOT_DIR", "GST_TRACERS"})
            g_unsetenv(name);
        // GStreamer reads those variables during initialisation, so they have to be removed before
        // this call. SolidJpeg needs the library running and therefore comes last.
        gst_init(nullptr, nullptr);
        gst_debug_set_active(FALSE);
        gst_debug_set_default_threshold(GST_LEVEL_NONE);
        gst_debug_remove_log_function(gst_debug_log_default);
        jpeg_ = SolidJpeg(rgb_);
    }

    ~Video() override {
        // The server goes first, which joins its thread, and only then is the clip it serves
        // removed. clip_ is empty when OnReady made none.
        rtsp_.reset();
        if (!clip_.empty()) unlink(clip_.c_str());
    }

    devicesim::Binding Bind() override {
        devicesim::Binding binding;
        // Only the first device of the table is served; an empty table means no HTTP port.
        if (!host_.Devices().empty()) binding.tcpPorts.push_back(host_.Devices()[0].httpPort);
        // The RTSP port is taken here only for redirects. Otherwise gst-rtsp-server opens it
        // itself, and binding it here as well would make the two compete for it.
        if (!rtspRedirect_.empty() && rtspPort_ != 0)
            binding.tcpPorts.push_back(static_cast<std::uint16_t>(rtspPort_));
        return binding;
    }

    void OnReady() override {
        if (rtspPort_ == 0 || !rtspRedirect_.empty()) return;
        clip_ = MakeClip(rgb_);
        rtsp_ = std::make_unique<RtspCamera>(static_cast<int>(rtspPort_), rtspPath_, clip_, user_,
                                             password_);
        Drain();
    }

    void OnTcpData(const devicesim::TcpConnectionPtr& conn) override {
        if (conn->state) return;  // answered; the rest of the input is ignored
        // Zero means that the blank line ending the head has not arrived, so the input is kept for
        // the next call, up to the size limit.
        const std::size_t length = nvrsim::NvrDevice::RequestHeadLength(conn->input);
        if (length == 0) {
            if (conn->input.size() > kMaxRequestHead) conn->Close();
            return;
        }
        const std::string head = conn->input.substr(0, length);
        conn->input.erase(0, length);
        // Both ports arrive at this handler and are told apart by the local port. This branch
        // leaves conn->state unset, so later RTSP requests on the same connection are answered as
        // well.
        if (conn->LocalPort() == rtspPort_ && !rtspRedirect_.empty()) {
            AnswerRtspRedirect(conn, head);
            return;
        }
        conn->input.clear();
        auto viewer = std::make_shared<Viewer>();
        conn->state = viewer;
        nvrsim::RequestHead request;
        if (!nvrsim::ParseRequestHead(head, request) || request.method != "GET") {
            Answer(conn, "400 Bad Request", "");
            return;
        }
        // The login is checked before the path, so a client without one gets 401 even for an
        // unknown path, and the redirect also needs a login.
        if (!login_->Authorized(request)) {
            host_.Report("mjpeg-unauthorized " + request.target);
            Answer(conn, "401 Unauthorized", "WWW-Authenticate: " + login_->Challenge() + "\r\n");
            return;
        }
        if (request.target != path_) {
            host_.Report("mjpeg-notfound " + request.target);
            Answer(conn, "404 Not Found", "");
            return;
        }
        if (!redirect_.empty()) {
            host_.Report("mjpeg-redirect");
            Answer(conn, "302 Found", "Location: " + redirect_ + "\r\n");
            return;
        }
        host_.Report("mjpeg-stream " + request.target);
        // Set before the first frame, so that a close at any later point is reported as the end of
        // a stream.
        viewer->streaming = true;
        conn->Send(std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; "
                               "boundary=") +
                   kBoundary + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
        SendFrame(conn);
    }

    void OnTcpClosed(const devicesim::TcpConnectionPtr& conn) override {
        // The state is null when the connection closed before a full request came, or carried RTSP
        // redirects.
        auto viewer = std::static_pointer_cast<Viewer>(conn->state);
        if (viewer && viewer->streaming) host_.Report("mjpeg-closed");
    }

  private:
    // One RTSP request: 302 to the redirect address, with the request's CSeq.
    void AnswerRtspRedirect(const devicesim::TcpConnectionPtr& conn, const std::string& head) {
        nvrsim::RequestHead request;
        nvrsim::ParseRequestHead(head, request);
        std::string cseq;
        const std::size_t at = head.find("CSeq:");
        if (at != std::string::npos) {
            const std::size_t end = head.find("\r\n", at);
            // Skips the five characters of "CSeq:" and takes the rest of the line, so "CSeq: 2"
            // gives "2". A client matches replies to requests by this number.
            cseq = nvrsim::detail::Trim(head.substr(at + 5, end - at - 5));
        }
        host_.Report("rtsp-redirect " + request.method);
        conn->Send("RTSP/1.0 302 Moved Temporarily\r\nCSeq: " + cseq + "\r\nLocation: " +
                   rtspRedirect_ + "\r\n\r\n");
    }

    // The given headers go straight between the status line and Content-Length, so each must bring
    // its own CR LF; an empty string adds none.
    void Answer(const devicesim::TcpConnectionPtr& conn, const std::string& status,
                const std::string& headers) {
        conn->Send("HTTP/1.1 " + status + "\r\n" + headers +
                   "Content-Length: 0\r\nConnection: close\r\n\r\n");
        conn->Close();
    }

    void SendFrame(const devicesim::TcpConnectionPtr& conn) {
        // Ends the chain: once the connection is closed nothing more is scheduled. Each viewer has
        // its own chain, and all of them send the same jpeg_.
        if (!conn->IsOpen()) return;
        conn->Send(std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                   std::to_string(jpeg_.size()) + "\r\n\r\n");
        conn->Send(jpeg_);
        conn->Send("\r\n");
        host_.After(frameMs_, [this, conn] { SendFrame(conn); });
    }

    // Prints the RTSP thread's lines on the device loop.
    void Drain() {
        // Without a server the polling stops. While there is one, its lines can wait about 50 ms
        // before they are reported.
        if (!rtsp_) return;
        for (const std::string& line : rtsp_->TakeReports()) host_.Report(line);
        host_.After(50, [this] { Drain(); });
    }

    devicesim::Host& host_;
    std::string user_, password_, path_, rtspPath_, redirect_, rtspRedirect_;
    unsigned rgb_ = 0;
    int frameMs_ = 100;
    long long rtspPort_ = 554;
    std::unique_ptr<nvrsim::HttpLogin> login_;
    std::string jpeg_;
    std::string clip_;
    std::unique_ptr<RtspCamera> rtsp_;
};

devicesim::Registrar reg("video", [](devicesim::Host& h) { return std::make_unique<Video>(h); });

}  // namespace
