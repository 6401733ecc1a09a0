/*
 * Fits the shared searcher frame to one broadcast protocol: a constant profile supplies the ports,
 * log texts and callbacks, and most functions simply forward to the frame. VEXA_Init ties the
 * profile to a searcher and builds the query once, so it must run before VEXA_Start. Replies reach
 * VEXA_ParseReply through the profile's parse entry.
 */
#include "discovery/Search/Vexa.h"

#include <cstring>

// The own-brand searcher: the frame with port 4022 and the 74-byte short query.

const SearcherProfile kVexaProfile = {
    .name = "VEXA",
    .lockName = "VEXA_SEARCH",
    .sourceFile = "Vexa.cpp",
    .reuseAddress = false,
    .bind = true,
    .bindPort = kVexaPort,
    .destination = "255.255.255.255",
    .destinationPort = kVexaPort,
    .resendDivisor = 3,
    .diagnosticsToStdout = false,
    .bindErrorToStdout = true,
    .texts =
        {
            .socketError = "socket() ERROR:%d\n",
            .broadcastError = "setsockopt() SO_BROADCAST ERROR:%d\n",
            .reuseError = nullptr,
            .bindError = "[VEXA] bind() ERROR:%d\n",
            .registerError = "[VEXA] register sock ERROR:%d\n",
            .recvNotPending = "ERROR: recvform is not pending\n",
            .recvError = "ERROR: SSDP_Recv():%d\n",
            .sendError = nullptr,
        },
    .sendFailureEndsSearch = true,
    .parseMask = DEVICE_TYPE_CAMERA,
    .onRead = VEXA_OnRead,
    .onWrite = VEXA_OnWrite,
    .onTimer = VEXA_OnTimer,
    .parse =
        [](SearcherFrame* frame, ssize_t bytesRead) {
            // Parses straight into the slot behind the last stored record and checks the address
            // against those before it. That slot must exist, so recordCount has to be below the
            // table's capacity here.
            return VEXA_ParseReply(frame->receiveBuffer, bytesRead,
                                   &frame->records[frame->recordCount], frame->records,
                                   frame->recordCount);
        },
    .afterOpen = nullptr,
    .atEnd = nullptr,
};

int VEXA_BuildQuery(std::uint8_t* buffer, std::uint32_t* length) {
    if (*length >= kVexaQueryLength) {
        // Unlike the locator's query, the gateway and first reserved groups stay 0.
        std::memset(buffer, 0, kVexaQueryLength);
        // Copied after the zeroing, which would otherwise wipe it.
        std::memcpy(buffer + ShortPacket::kSignatureOffset, ShortPacket::kSignature,
                    ShortPacket::kSignatureSize);
        buffer[ShortPacket::kAddressFlagOffset] = SHORT_FLAG_QUERY;
        buffer[ShortPacket::kReservedFlag2Offset] = SHORT_FLAG_QUERY;
    }
    *length = kVexaQueryLength;
    // The result is 0 even if nothing was written, so a caller must compare its capacity with the
    // returned length: 50 in gives 74 out and an untouched buffer.
    return 0;
}

std::uint32_t VEXA_ResendPeriod(std::uint32_t durationSeconds) {
    // Takes the divisor from the profile, so the two cannot drift apart: 9 seconds give 3, and 2
    // seconds give the minimum of 1.
    return Frame_ResendPeriod(durationSeconds, kVexaProfile.resendDivisor);
}

int VEXA_Init(netlib::Pool* pool, netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
              VexaSearcher* searcher, SearcherDoneCallback doneCallback, void* userData,
              std::uint16_t searcherIndex) {
    Frame_Init(searcher, &kVexaProfile, pool, ioQueue, timerHeap, doneCallback, userData,
               searcherIndex);
    // requestLength is read as the buffer's capacity, so it must be at least 74 by now; afterwards
    // it is the length of the query.
    VEXA_BuildQuery(searcher->requestBuffer, &searcher->requestLength);
    return 0;
}

int VEXA_Start(VexaSearcher* searcher, std::uint32_t durationSeconds, DeviceTypeMask mask) {
    return Frame_Start(searcher, durationSeconds, mask);
}

int VEXA_SendRequest(VexaSearcher* searcher) {
    return Frame_SendRequest(searcher);
}

void VEXA_PostRecv(VexaSearcher* searcher) {
    Frame_PostRecv(searcher);
}

// Passes each completion on unchanged, failed ones included, so sorting them is left to the frame.
void VEXA_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead) {
    Frame_OnRead(key, op, bytesRead);
}

void VEXA_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent) {
    Frame_OnWrite(key, op, bytesSent);
}

void VEXA_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry) {
    Frame_OnTimer(heap, entry);
}
