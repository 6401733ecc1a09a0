/*
 * Plugs Axis camera discovery over multicast DNS into the shared searcher frame: the profile hands
 * the frame its socket settings, texts and hooks, and several functions here only forward to it.
 * Specific to Axis are the group membership, the ready-made query, the parser's pool factory and
 * the handling of failed reads. AXIS_Init has to run before a search starts, since it fills the
 * request buffer.
 */
#include "discovery/Search/AXIS_MDNS.h"

#include <cstdio>

#include "discovery/Search/LogWriter.h"
#include "netlib/sock.h"

using namespace netlib;

namespace {

// Membership of 224.0.0.251 on any interface, with the system's own option values.
Status SetMembership(int fd, int option) {
    // Join and drop share this request because a drop has to name the same group and interface as
    // the join.
    IpMreq request{};
    InetAton(kAxisMdnsGroup, &request.imr_multiaddr);
    request.imr_interface.s_addr = Htonl(INADDR_ANY);
    return SockSetOpt(fd, kSolIp, option, &request, sizeof request);
}

int JoinGroup(SearcherFrame* frame, int fd) {
    const Status status = SetMembership(fd, kIpAddMembership);
    if (status != kSuccess) {
        Frame_Log(frame, __LINE__, "setsockopt() join multicast group ERROR:%d\n", status);
    }
    return status;
}

void LeaveGroup(SearcherFrame* frame) {
    // A negative descriptor means there is no open socket, and so no membership to drop.
    if (frame->socketFd < 0) return;
    const Status status = SetMembership(frame->socketFd, kIpDropMembership);
    if (status != kSuccess) {
        std::printf("Leave Group Fail:%d\n", status);
        std::fflush(stdout);
    }
}

// The parse writes straight into the entry after the stored ones, records[recordCount], and
// compares addresses only with those before it. That entry must exist, so recordCount has to be
// below the array's capacity here.
int ParseResponse(SearcherFrame* frame, ssize_t bytesRead) {
    return AXIS_ParseReply(frame->pool, frame->receiveBuffer, bytesRead,
                           &frame->records[frame->recordCount], frame->records, frame->recordCount,
                           frame->deviceTypeMask);
}

}  // namespace

// Another mDNS program on the host may already hold port 5353, hence reuseAddress. With
// resendDivisor 5, a 10-second search sends its query every 2 seconds.
const SearcherProfile kAxisProfile = {
    .name = "AXIS",
    .lockName = "AXIS_SEARCH",
    .sourceFile = "AXIS_MDNS.cpp",
    .reuseAddress = true,
    .bind = true,
    .bindPort = kAxisMdnsPort,
    .destination = kAxisMdnsGroup,
    .destinationPort = kAxisMdnsPort,
    .resendDivisor = 5,
    .diagnosticsToStdout = false,
    .bindErrorToStdout = false,
    .texts =
        {
            .socketError = "socket() ERROR\n",
            .broadcastError = "setsockopt() SO_BROADCAST ERROR:%d\n",
            .reuseError = " setsockopt() SO_REUSEADDR ERROR:%d\n",
            .bindError = "[AXIS] bind() ERROR:%d\n",
            .registerError = "register sock ERROR:%d\n",
            .recvNotPending = "ERROR: recvform is not pending\n",
            .recvError = "ERROR: SSDP_Recv():%d\n",
            .sendError = "ERROR:Sendto():%d\n",
        },
    .sendFailureEndsSearch = false,
    // Every datagram is parsed; the parse tests the mask (a parse error is printed under any).
    .parseMask = ~DeviceTypeMask{0},
    .onRead = AXIS_OnRead,
    .onWrite = AXIS_OnWrite,
    .onTimer = AXIS_OnTimer,
    .parse = ParseResponse,
    .afterOpen = JoinGroup,
    .atEnd = LeaveGroup,
};

int AXIS_Init(Pool* pool, IoQueue* ioQueue, TimerHeap* timerHeap, AxisSearcher* searcher,
              SearcherDoneCallback doneCallback, void* userData, std::uint16_t searcherIndex) {
    Frame_Init(searcher, &kAxisProfile, pool, ioQueue, timerHeap, doneCallback, userData,
               searcherIndex);
    // requestLength goes in as the buffer's capacity and comes out as the query's 40 bytes, so it
    // must be set before this call.
    AXIS_BuildQuery(searcher->requestBuffer, &searcher->requestLength);
    // The factory is global, so a later Init keeps the one it finds.
    if (g_axisParserFactory == nullptr) {
        CachingPoolCreate(kAxisFactoryCapacity, &g_axisParserFactory);
    }
    return 0;
}

int AXIS_Start(AxisSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    return Frame_Start(searcher, durationSeconds, mask);
}

int AXIS_SendQuery(AxisSearcher* searcher) {
    return Frame_SendRequest(searcher);
}

void AXIS_PostRecv(AxisSearcher* searcher) {
    Frame_PostRecv(searcher);
}

void AXIS_OnRead(IoKey* key, OpKey* op, ssize_t bytesRead) {
    // Cancelled reads go on to the frame like normal ones; posting here would restart a receive
    // that was just called off.
    if (bytesRead < 0 && bytesRead != -kCancelled) {
        // A failed read stores nothing: the next receive is posted without a parse.
        auto* frame = static_cast<SearcherFrame*>(GetUserData(key));
        if (frame == nullptr) return;
        MutexLock(frame->lock);
        Frame_PostRecv(frame);
        MutexUnlock(frame->lock);
        return;
    }
    Frame_OnRead(key, op, bytesRead);
}

void AXIS_OnWrite(IoKey* key, OpKey* op, ssize_t bytesSent) {
    Frame_OnWrite(key, op, bytesSent);
}

void AXIS_OnTimer(TimerHeap* heap, TimerEntry* entry) {
    Frame_OnTimer(heap, entry);
}

int AXIS_destroy(AxisSearcher* searcher) {
    // The null pointer lets a later AXIS_Init create a new factory and keeps a second destroy from
    // freeing the old one again.
    if (g_axisParserFactory != nullptr) {
        CachingPoolDestroy(g_axisParserFactory);
        g_axisParserFactory = nullptr;
    }
    Frame_CloseSocket(searcher);
    if (searcher->lock == nullptr) {
        ENGINE_LOG(4, "[AXIS_destroy]ERROR:mutex is NULL\n");
        return 1;
    }
    Frame_Release(searcher);
    return 0;
}
