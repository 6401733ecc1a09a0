// The live-video viewer component: an automation object reached by member name, whose Connect
// shows a camera's live stream in a preview inside its host window.
//
// Properties (put and get by name; `Pass` is write-only): Visible, DispKeepAspectRatio,
// EffOptDispOnIdle, VfwAppendExisting, VfwOutputLogFile, VfwSnapToTimeStamp,
// VfwRecycleOldSpace (Boolean); IP, Port, User, Pass, RTSPUrlParam, VfwFilenamePrefix,
// VfwSavePath (text); CamID, ImageSizeIdx, UpdateFreqIdx, NetProtocol, ScriptID, SocketType,
// VidContent, AudContent, DispEnableDecode, DispDecFrmSel, VfwTotalMB, VfwSingleMB,
// VfwFrameRate (16-bit). Methods: Connect() -> Boolean, Disconnect(),
// MovePreviewWnd(x, y, w, h) (pixels in the host), GenericValueSet(a, b) -> 16-bit.
//
// Connect checks IP (dotted IPv4 or host name) and Port (1-65535, blanks allowed) and returns
// false, sending nothing, when they or NetProtocol are bad. NetProtocol 1 is HTTP motion JPEG at
// the document path of setting [video] mjpeg_path (default /video.mjpg); 2 is RTSP at
// rtsp://IP:PORT/ + RTSPUrlParam percent-encoded. Otherwise it returns true at once and the
// outcome shows in the preview. Disconnect, a new Connect and the object's end stop the earlier
// stream. Only the members above act; the recording properties are kept and write no file, and
// audio is not played.
#pragma once

#include "platform/com/com.h"

class QWidget;

namespace video {

inline constexpr char kDefaultMjpegPath[] = "/video.mjpg";

// Makes a viewer whose preview is a child of `host` (hidden until Connect or MovePreviewWnd).
HRESULT CreateVideoViewer(QWidget* host, IDispatch** object);

}  // namespace video
