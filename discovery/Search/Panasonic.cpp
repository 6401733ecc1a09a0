/*
 * Describes the Panasonic search to the shared searcher frame and forwards the frame's operations
 * to it. PCC_Init ties a searcher to kPanasonicProfile and builds its request, so it must run
 * before PCC_Start. Read, write and timer events come back through the callbacks in the profile
 * and go on to the Frame_ functions, while the profile's parse entry hands a datagram to
 * PCC_ParseReply.
 */
#include "discovery/Search/Panasonic.h"

#include <cstdio>

// The Panasonic searcher: the frame bound to 10669 with SO_REUSEADDR, the request to 10670,
// its diagnostics on standard output.

const SearcherProfile kPanasonicProfile = {
    .name = "PANASONIC",
    .lockName = "PCC_SEARCH",
    .sourceFile = "Panasonic.cpp",
    .reuseAddress = true,
    .bind = true,
    .bindPort = kPccLocalPort,
    .destination = "255.255.255.255",
    .destinationPort = kPccPort,
    .resendDivisor = 3,
    .diagnosticsToStdout = true,
    .bindErrorToStdout = true,
    .texts =
        {
            .socketError = "socket() ERROR\n",
            .broadcastError = "setsockopt() SO_BROADCAST ERROR:%d\n",
            .reuseError = "setsockopt() SO_REUSEADDR ERROR:%d\n",
            .bindError = "[Panasonic] bind() ERROR:%d\n",
            .registerError = nullptr,  // a failed registration has no message
            .recvNotPending = "ERROR: recvform is not pending\n",
            .recvError = "ERROR: SSDP_Recv()\n",
            .sendError = nullptr,
        },
    .sendFailureEndsSearch = true,
    .parseMask = DEVICE_TYPE_CAMERA,
    .onRead = PCC_OnRead,
    .onWrite = PCC_OnWrite,
    .onTimer = PCC_OnTimer,
    .parse =
        [](SearcherFrame* frame, ssize_t bytesRead) {
            // The reply is parsed straight into the first unused slot, and only the slots before
            // it are searched for the same MAC. With recordCount 3, records[3] is written and
            // records[0..2] are compared, so a free slot must exist.
            return PCC_ParseReply(frame->receiveBuffer, bytesRead,
                                  &frame->records[frame->recordCount], frame->records,
                                  frame->recordCount);
        },
    .afterOpen = nullptr,
    .atEnd = nullptr,
};

int PCC_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
             PanasonicSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
             std::uint16_t searcherIndex) {
    Frame_Init(searcher, &kPanasonicProfile, pool, ioQueue, timerHeap, doneCallback, userData,
               searcherIndex);
    // The start and send wrappers do not build the request again, so the bytes and the length 70
    // set here must stay intact between searches.
    PCC_BuildRequest(searcher->requestBuffer, &searcher->requestLength);
    return 0;
}

int PCC_Start(PanasonicSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    return Frame_Start(searcher, durationSeconds, mask);
}

int PCC_SendRequest(PanasonicSearcher* searcher) {
    return Frame_SendRequest(searcher);
}

void PCC_PostRecv(PanasonicSearcher* searcher) {
    Frame_PostRecv(searcher);
}

void PCC_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead) {
    Frame_OnRead(key, op, bytesRead);
}

void PCC_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent) {
    Frame_OnWrite(key, op, bytesSent);
}

void PCC_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry) {
    Frame_OnTimer(heap, entry);
}

int PCC_destroy(PanasonicSearcher* searcher) {
    // Without a lock nothing is closed or released, and the 1 tells the caller so.
    if (searcher->lock == nullptr) {
        // One line of its own: the host prints its results on the same stream.
        std::fputs("ERROR:mutex is NULL\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    // The socket is closed while the frame still has its lock; Frame_Release comes last.
    Frame_CloseSocket(searcher);
    Frame_Release(searcher);
    return 0;
}
