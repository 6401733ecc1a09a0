#pragma once

// The frame every protocol searcher follows: one UDP socket with the searcher's options, a
// request sent by broadcast or multicast and repeated on a resend timer, each reply parsed into
// a record table of its own, and one report to the engine per search, from the end timer or
// from the first failed send. A searcher is a SearcherProfile (its departures from the frame)
// plus its request and its parse; searchers with further state derive from SearcherFrame.

#include <sys/types.h>

#include <cstdint>

#include "discovery/Search/SearchTypes.h"
#include "netlib/ioqueue.h"
#include "netlib/mutex.h"
#include "netlib/pool.h"
#include "netlib/timer.h"

constexpr std::uint32_t kSearcherBufferSize = 1500;

// Timer entry ids of every searcher.
constexpr int kResendTimerId = 1;
constexpr int kEndTimerId = 2;

struct SearcherFrame;

// The searcher's diagnostics, printf formats taking the status where they show one; a null
// text is not written.
struct SearcherTexts {
    const char* socketError;     // "socket() ERROR:%d\n"
    const char* broadcastError;  // SO_BROADCAST failed
    const char* reuseError;      // SO_REUSEADDR failed (the start goes on)
    const char* bindError;
    const char* registerError;
    const char* recvNotPending;  // a receive that completed at once
    const char* recvError;       // a receive that failed to post
    const char* sendError;       // a send that failed (searchers whose failed send only logs)
};

// Where a searcher departs from the frame.
struct SearcherProfile {
    const char* name;        // the searcher's name; the merge finds its brand rule by it
    const char* lockName;    // name of the searcher's recursive mutex
    const char* sourceFile;  // source name of its log lines
    bool reuseAddress;       // SO_REUSEADDR (a failure is only reported)
    bool bind;               // bind 0.0.0.0:bindPort; false: the system picks the port
    std::uint16_t bindPort;
    const char* destination;  // dotted address the request goes to
    std::uint16_t destinationPort;
    std::uint32_t resendDivisor;   // resend period: duration / divisor, at least 1 s
    bool diagnosticsToStdout;      // every diagnostic on standard output instead of the log
    bool bindErrorToStdout;        // the bind failure on standard output
    SearcherTexts texts;
    bool sendFailureEndsSearch;    // false: a failed send is only logged
    DeviceTypeMask parseMask;      // datagrams are parsed when the search mask is 0 or meets it
    // The read, write and timer callbacks under the searcher's own names; they forward to
    // Frame_OnRead, Frame_OnWrite and Frame_OnTimer.
    netlib::ReadCompletion onRead;
    netlib::WriteCompletion onWrite;
    netlib::TimerCallback onTimer;
    // Parses the datagram in receiveBuffer into records[recordCount]: 0 stored, 1 rejected.
    // bytesRead is never negative (a failed read reaches the parse as 0).
    int (*parse)(SearcherFrame* frame, ssize_t bytesRead);
    // After the socket is open and before it is registered (e.g. joining a group); 0 or a
    // status that fails the start. Optional.
    int (*afterOpen)(SearcherFrame* frame, int fd);
    // At the end timer, before the socket goes (e.g. leaving a group). Optional.
    void (*atEnd)(SearcherFrame* frame);
};

struct SearcherFrame {
    char name[16];
    netlib::IoKey* socketKey;  // null when no socket is open
    netlib::OpKey opKey;       // the pending receive and every send
    std::uint32_t requestLength;
    std::uint8_t requestBuffer[kSearcherBufferSize];
    std::uint8_t receiveBuffer[kSearcherBufferSize];
    netlib::TimerEntry endTimer;
    netlib::TimerEntry resendTimer;
    std::uint32_t durationSeconds;
    netlib::Mutex* lock;
    netlib::Pool* pool;
    netlib::IoQueue* ioQueue;
    netlib::TimerHeap* timerHeap;
    DeviceTypeMask deviceTypeMask;
    std::uint16_t searcherIndex;
    std::int16_t errorFlag;
    void* userData;
    SearcherDoneCallback doneCallback;
    std::uint16_t recordCount;
    DeviceRecord records[kSearcherRecordCapacity];
    // Set from Start until the search has reported; a failure after that reports nothing.
    bool searching;
    int socketFd;  // the open socket, -1 when none
    const SearcherProfile* profile;
};

// Resend period of a search: duration / divisor, at least 1 second.
std::uint32_t Frame_ResendPeriod(std::uint32_t durationSeconds, std::uint32_t divisor);

// Names the searcher, creates its lock, initialises both timers and the operation key, stores
// the engine objects, and sets requestLength to the buffer's capacity (the searcher then builds
// its request). 0.
int Frame_Init(SearcherFrame* frame, const SearcherProfile* profile, netlib::Pool* pool,
               netlib::IoQueue* ioQueue, netlib::TimerHeap* timerHeap,
               SearcherDoneCallback doneCallback, void* userData, std::uint16_t searcherIndex);
// Clears the table, opens, configures, binds and registers the socket, schedules both timers
// and sends the request. 0, or the status of the step that failed (nothing left registered).
int Frame_Start(SearcherFrame* frame, std::uint32_t durationSeconds, DeviceTypeMask mask);
// Sends the request once; a receive follows the send. 0.
int Frame_SendRequest(SearcherFrame* frame);
// Clears the receive buffer and posts the next receive.
void Frame_PostRecv(SearcherFrame* frame);
// Cancels the pending receive, if any.
void Frame_CancelReceive(SearcherFrame* frame);
void Frame_OnRead(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesRead);
void Frame_OnWrite(netlib::IoKey* key, netlib::OpKey* op, ssize_t bytesSent);
void Frame_OnTimer(netlib::TimerHeap* heap, netlib::TimerEntry* entry);
// Reports the search once: the first call after Start calls the done callback, later ones do
// nothing. The caller holds the lock or is the only one running.
void Frame_Report(SearcherFrame* frame, std::uint16_t failureCount);
// Ends the search after a failed send: the error flag set, the receive cancelled, both timers
// stopped, the socket unregistered at once (so the next Start can bind again), one report.
void Frame_Fail(SearcherFrame* frame);
// Unregisters (and so closes) the socket, if any.
void Frame_CloseSocket(SearcherFrame* frame);
// The next free record, or null when the table is full (the datagram is then dropped).
DeviceRecord* Frame_NextRecord(SearcherFrame* frame);
// A diagnostic of the searcher: on standard output (one flushed line) or through the log writer
// with the searcher's source name.
void Frame_Log(const SearcherFrame* frame, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Frees what Init made (the lock).
void Frame_Release(SearcherFrame* frame);
