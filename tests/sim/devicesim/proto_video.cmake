# The camera-video protocol encodes its frames with GStreamer and serves RTSP with
# gst-rtsp-server.
pkg_check_modules(DEVICESIM_GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-rtsp-server-1.0)
target_link_libraries(devicesim PRIVATE PkgConfig::DEVICESIM_GST Threads::Threads)
