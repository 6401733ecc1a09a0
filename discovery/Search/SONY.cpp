/*
 * Supplies the shared searcher frame with Sony's settings, enquiry and reply parser. SONY_Init has
 * to come first, because it attaches kSonyProfile and builds the enquiry that later sends rely on.
 * Events enter through the profile's callbacks and are passed to the Frame_ functions; a received
 * datagram goes to ParseSonyDatagram, which adds logging around SONY_ParseReply.
 */
#include "discovery/Search/SONY.h"

// The Sony ENQ searcher: the frame, unbound, with the enquiry to port 2380.

namespace {

// The reply parse; the two framing faults are logged.
int ParseSonyDatagram(SearcherFrame* frame, ssize_t bytesRead) {
    // Starts at kNone so that a stored reply, or one rejected for a reason not reported here, logs
    // nothing.
    SonyReject reason = SonyReject::kNone;
    // The target is the slot just past the stored records, and the count limits the comparison to
    // those before it: with recordCount 2, records[2] is the target and records[0..1] are the
    // known devices. The count itself is not changed here.
    const int result =
        SONY_ParseReply(frame->receiveBuffer, bytesRead, &frame->records[frame->recordCount],
                        frame->records, frame->recordCount, &reason);
    if (reason == SonyReject::kStartOfText) {
        Frame_Log(frame, __LINE__, "[SONY] ERROR:Start of Text\n");
    } else if (reason == SonyReject::kEndOfUnit) {
        Frame_Log(frame, __LINE__, "[SONY] ERROR: End of Unit\n");
    }
    // Logging does not alter the outcome; the frame gets the parser's own result.
    return result;
}

}  // namespace

// A const at namespace scope is local to its source file by default; the extern declaration in
// SONY.h is what lets other files link to this one.
const SearcherProfile kSonyProfile = {
    .name = "SONY",
    .lockName = "SONY_SEARCH",
    .sourceFile = "SONY.cpp",
    .reuseAddress = false,
    .bind = false,
    .bindPort = 0,
    .destination = "255.255.255.255",
    .destinationPort = kSonyPort,
    .resendDivisor = 3,
    .diagnosticsToStdout = false,
    .bindErrorToStdout = false,
    .texts =
        {
            .socketError = "socket() ERROR:%d\n",
            .broadcastError = "setsockopt() SO_BROADCAST ERROR:%d\n",
            .reuseError = nullptr,
            .bindError = nullptr,
            .registerError = "[SONY] register sock ERROR:%d\n",
            .recvNotPending = "ERROR: recvform is not pending\n",
            .recvError = "ERROR: SSDP_Recv():%d\n",
            .sendError = nullptr,
        },
    .sendFailureEndsSearch = true,
    .parseMask = DEVICE_TYPE_CAMERA,
    .onRead = SONY_OnRead,
    .onWrite = SONY_OnWrite,
    .onTimer = SONY_OnTimer,
    .parse = ParseSonyDatagram,
    .afterOpen = nullptr,
    .atEnd = nullptr,
};

int SONY_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
              SonySearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
              std::uint16_t searcherIndex) {
    Frame_Init(searcher, &kSonyProfile, pool, ioQueue, timerHeap, doneCallback, userData,
               searcherIndex);
    // Built once per searcher, since neither SONY_Start nor SONY_SendRequest fills the buffer
    // again.
    SONY_BuildRequest(searcher->requestBuffer, &searcher->requestLength);
    return 0;
}

int SONY_Start(SonySearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    return Frame_Start(searcher, durationSeconds, mask);
}

int SONY_SendRequest(SonySearcher* searcher) {
    return Frame_SendRequest(searcher);
}

void SONY_PostRecv(SonySearcher* searcher) {
    Frame_PostRecv(searcher);
}

void SONY_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead) {
    Frame_OnRead(key, op, bytesRead);
}

void SONY_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent) {
    Frame_OnWrite(key, op, bytesSent);
}

void SONY_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry) {
    Frame_OnTimer(heap, entry);
}
