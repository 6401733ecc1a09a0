/*
 * Builds one GStreamer pipeline per Start and carries its frames and failures to a Preview. Part
 * of the chain is linked at once, the rest when the source and the decoder announce their pads.
 * The callbacks may run on GStreamer's threads, so they reach the preview through Session::Post,
 * which queues the work for the GUI thread. They hold a plain pointer to the Session; Stop
 * therefore ends the pipeline before it lets go of its reference. Start and Stop belong on the GUI
 * thread.
 */
#include "platform/video/stream.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtsp/gstrtspmessage.h>
#include <gst/video/video.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cstring>

namespace video {
namespace {

// RTSP lower transport TCP (GstRTSPLowerTrans): one connection, interleaved.
constexpr guint kRtspOverTcp = 4;

// The text is chosen from domain and code alone; GStreamer's own message is not shown. A resource
// code without a case, such as GST_RESOURCE_ERROR_BUSY, leaves the switch and ends as "Stream
// error".
QString ErrorText(GError* error) {
    if (error == nullptr) return "Stream error";
    if (error->domain == GST_RESOURCE_ERROR) {
        switch (error->code) {
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
                return "Unauthorized";
            case GST_RESOURCE_ERROR_NOT_FOUND:
                return "Not found";
            case GST_RESOURCE_ERROR_OPEN_READ:
            case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
                return "Cannot connect";
            case GST_RESOURCE_ERROR_READ:
                return "Connection lost";
            default:
                break;
        }
    }
    if (error->domain == GST_STREAM_ERROR) return "Cannot decode the stream";
    return "Stream error";
}

}  // namespace

bool InitGStreamer() {
    // The static runs the lambda on the first call and keeps its result: later calls, even after a
    // failure, return the same answer without another try.
    static const bool ok = [] {
        // Debug output starts inside gst_init when the environment asks for it: drop the ask.
        for (const char* name : {"GST_DEBUG", "GST_DEBUG_FILE", "GST_DEBUG_DUMP_DOT_DIR", "GST_TRACERS"})
            g_unsetenv(name);
        GError* error = nullptr;
        const bool started = gst_init_check(nullptr, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        if (started) {
            // No log output at all: messages of the sources may name their properties.
            gst_debug_set_active(FALSE);
            gst_debug_set_default_threshold(GST_LEVEL_NONE);
            gst_debug_remove_log_function(gst_debug_log_default);
        }
        return started;
    }();
    return ok;
}

// What the pipeline's threads share with the GUI thread. `live` turns false on the GUI thread
// before the pipeline stops; every delivery checks it there, so no late frame is shown.
struct Stream::Session : std::enable_shared_from_this<Session> {
    QPointer<Preview> preview;  // GUI thread only
    std::atomic<bool> live{true};
    bool failed = false;  // GUI thread only
    GstElement* pipeline = nullptr;
    GstElement* convert = nullptr;
    std::string prefix;  // "rtsp://host:port/", the only place requests may go

    // Runs fn on the GUI thread while the session is live. The application object carries the
    // call, so that no thread but the GUI thread looks at the preview.
    template <class F>
    void Post(F fn) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        // The queued call owns a share of the session, so the Session outlives a Stop that comes
        // before the call runs; the live test then drops the call.
        auto self = shared_from_this();
        // Queued and not blocking: Stop waits on the GUI thread for the streaming threads, and one
        // that waited here for the GUI thread would deadlock with it.
        QMetaObject::invokeMethod(
            app,
            [self, fn = std::move(fn)]() mutable {
                if (!self->live.load() || self->preview.isNull()) return;
                fn(*self->preview);
            },
            Qt::QueuedConnection);
    }

    void Fail(const QString& text) {
        auto self = shared_from_this();
        Post([self, text](Preview& p) {
            // One fault can raise several errors; the first text stays and later ones are dropped.
            if (self->failed) return;
            self->failed = true;
            p.ShowStatus(text);
        });
    }

    static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
        auto* s = static_cast<Session*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) return GST_FLOW_EOS;
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int w = GST_VIDEO_INFO_WIDTH(&info);
            const int h = GST_VIDEO_INFO_HEIGHT(&info);
            const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
            // The last row must lie inside the mapped memory: 640x480 at a stride of 2560 needs
            // 1228800 bytes. A frame that fails the test is skipped and the stream goes on.
            if (w > 0 && h > 0 && static_cast<gsize>(stride) * static_cast<gsize>(h) <= map.size) {
                // The inner QImage only borrows the mapped bytes, which are given back below;
                // copy() gives the GUI thread pixels of its own.
                QImage frame = QImage(map.data, w, h, stride, QImage::Format_RGBX8888).copy();
                s->Post([frame](Preview& p) { p.ShowFrame(frame); });
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* s = static_cast<Session*>(data);
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ERROR: {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                s->Fail(ErrorText(error));
                if (error != nullptr) g_error_free(error);
                break;
            }
            case GST_MESSAGE_EOS:
                s->Fail("Stream ended");
                break;
            default:
                break;
        }
        return GST_BUS_DROP;
    }

    // decodebin's video pad goes to videoconvert; other streams (audio) are not played.
    static void OnDecodedPad(GstElement*, GstPad* pad, gpointer data) {
        auto* s = static_cast<Session*>(data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        // Current caps may not be set yet on a new pad; the query then tells what it can carry.
        if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
        const bool isVideo =
            caps != nullptr && gst_caps_get_size(caps) > 0 &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
        if (caps != nullptr) gst_caps_unref(caps);
        GstPad* sinkPad = nullptr;
        if (isVideo) {
            sinkPad = gst_element_get_static_pad(s->convert, "sink");
            if (gst_pad_is_linked(sinkPad)) {
                gst_object_unref(sinkPad);
                sinkPad = nullptr;
            }
        }
        if (sinkPad == nullptr) {
            GstElement* drop = gst_element_factory_make("fakesink", nullptr);
            if (drop == nullptr) return;
            // With sync off data is discarded on arrival, and async off keeps this late sink from
            // making the pipeline wait for its first buffer.
            g_object_set(drop, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(s->pipeline), drop);
            // An element added to a running pipeline does not take over its state by itself.
            gst_element_sync_state_with_parent(drop);
            sinkPad = gst_element_get_static_pad(drop, "sink");
        }
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }

    // The source's (rtspsrc, multipartdemux) first pad goes to decodebin; later ones are left.
    static void OnSourcePad(GstElement*, GstPad* pad, gpointer data) {
        OnSourcePadTo(pad, static_cast<GstElement*>(data));
    }
    static void OnSourcePadTo(GstPad* pad, GstElement* decode) {
        GstPad* sinkPad = gst_element_get_static_pad(decode, "sink");
        if (!gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }

    // Every RTSP request goes to the address asked for; a redirect elsewhere is refused.
    static gboolean OnBeforeSend(GstElement*, GstRTSPMessage* message, gpointer data) {
        auto* s = static_cast<Session*>(data);
        GstRTSPMethod method;
        const gchar* uri = nullptr;
        GstRTSPVersion version;
        if (gst_rtsp_message_get_type(message) != GST_RTSP_MESSAGE_REQUEST) return TRUE;
        if (gst_rtsp_message_parse_request(message, &method, &uri, &version) != GST_RTSP_OK)
            return TRUE;
        // The slash that ends the prefix closes the port: a prefix for port 554 does not match a
        // uri for port 5540. The "*" form names no address at all.
        if (uri == nullptr || std::strcmp(uri, "*") == 0 || g_str_has_prefix(uri, s->prefix.c_str()))
            return TRUE;
        s->Fail("Redirect refused");
        return FALSE;
    }
};

Stream::Stream(Preview* preview) : preview_(preview) {}

Stream::~Stream() {
    Stop();
}

bool Stream::Start(const StreamRequest& request) {
    Stop();
    if (!InitGStreamer()) {
        if (preview_) preview_->ShowStatus("GStreamer cannot start");
        return false;
    }
    const bool http = request.source == StreamRequest::Source::Http;
    GstElement* pipeline = gst_pipeline_new("camera");
    GstElement* source = gst_element_factory_make(http ? "souphttpsrc" : "rtspsrc", "source");
    GstElement* decode = gst_element_factory_make("decodebin", "decode");
    GstElement* convert = gst_element_factory_make("videoconvert", "convert");
    GstElement* sink = gst_element_factory_make("appsink", "frames");
    // Motion JPEG parts are split before decodebin, which then has one plain stream to expose.
    GstElement* parts = http ? gst_element_factory_make("multipartdemux", "parts") : nullptr;
    if (pipeline == nullptr || source == nullptr || decode == nullptr || convert == nullptr ||
        sink == nullptr || (http && parts == nullptr)) {
        // No bin owns these yet, and new elements carry a floating reference; ref_sink turns that
        // into a real one, so that the unref frees the element.
        for (GstElement* e : {pipeline, source, decode, convert, sink, parts})
            if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
        if (preview_) preview_->ShowStatus("Video elements missing");
        return false;
    }

    auto session = std::make_shared<Session>();
    session->preview = preview_;
    session->pipeline = pipeline;
    session->convert = convert;
    session->prefix = "rtsp://" + request.host + ":" + std::to_string(request.port) + "/";

    g_object_set(source, "location", request.url.c_str(), "user-id", request.user.c_str(),
                 "user-pw", request.password.c_str(), nullptr);
    if (http) {
        g_object_set(source, "automatic-redirect", FALSE, "is-live", TRUE, "timeout", 10u,
                     nullptr);
        g_object_set(parts, "single-stream", TRUE, nullptr);
        g_signal_connect(parts, "pad-added", G_CALLBACK(Session::OnSourcePad), decode);
    } else {
        // g_object_set is variadic, so a value must have the property's own width, hence the
        // 64-bit cast. tcp-timeout counts microseconds: 10000000 is the same 10 seconds as the
        // HTTP timeout.
        g_object_set(source, "protocols", kRtspOverTcp, "latency", 200u, "tcp-timeout",
                     static_cast<guint64>(10000000), nullptr);
        g_signal_connect(source, "before-send", G_CALLBACK(Session::OnBeforeSend), session.get());
        g_signal_connect(source, "pad-added", G_CALLBACK(Session::OnSourcePad), decode);
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBx", nullptr);
    // The RGBx caps match the QImage format used in OnSample; change both together. With drop set,
    // a full queue of 2 loses its oldest buffer and the pipeline is not held up.
    g_object_set(sink, "caps", caps, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Session::OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, session.get(), nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(Session::OnDecodedPad), session.get());

    // The pipeline takes over the elements here, so session->convert is a borrowed pointer, valid
    // as long as the pipeline. Elements must share a bin before they are linked.
    gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, sink, nullptr);
    if (http) gst_bin_add(GST_BIN(pipeline), parts);
    // The links into decodebin and from it to the converter are not made here: OnSourcePad and
    // OnDecodedPad make them once the pads exist.
    const bool linked = gst_element_link(convert, sink) && (!http || gst_element_link(source, parts));
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, &Session::OnMessage, session.get(), nullptr);
    gst_object_unref(bus);
    // Stored before the link check, so that Stop can take down a half-built pipeline.
    session_ = session;
    if (!linked) {
        Stop();
        if (preview_) preview_->ShowStatus("Video elements missing");
        return false;
    }
    // Set before the state change: a failure text is queued and so replaces this one afterwards.
    if (preview_) preview_->ShowStatus("Connecting ...");
    // An error already posted from the bus keeps its more exact text, since Fail keeps the first.
    // Start still returns true, and the stream counts as running until Stop.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        session->Fail("Cannot connect");
    return true;
}

void Stream::Stop() {
    // The local pointer keeps the Session alive through the teardown, while callbacks may still
    // use it.
    std::shared_ptr<Session> session = std::move(session_);
    session_.reset();
    if (!session) return;
    session->live = false;
    // Joins the streaming threads; an RTSP source sends its TEARDOWN first.
    gst_element_set_state(session->pipeline, GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(session->pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(session->pipeline);
    session->pipeline = nullptr;
}

}  // namespace video
