// I/O queue on loopback: UDP receive/send, TCP connect/send/receive, the cancel path, one
// operation per key, capacity, and unregistering from a completion.
#include "netlib/ioqueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netlib/pool.h"
#include "netlib/sock.h"

namespace {

using namespace netlib;

// What the completions of one registered socket saw.
struct Events {
    // A cancelled operation still runs its completion, so reads and writes count completions of
    // whatever outcome, not successful transfers.
    int reads = 0;
    int writes = 0;
    int connects = 0;
    // Signed, because one value carries three outcomes: a byte count, 0 for the end of the stream
    // or a zero-length receive, and a negated status such as -70014 for a cancelled operation.
    std::vector<ssize_t> readResults;
    std::vector<ssize_t> writeResults;
    std::vector<Status> connectResults;
    // Reads and writes append here alike, in the order they complete. A connect has no op key and
    // adds nothing.
    std::vector<OpKey*> ops;
    // Optional follow-ups run inside a completion.
    bool unregisterOnRead = false;  // and on write
    // Has no effect together with unregisterOnRead, because OnRead returns right after
    // unregistering. When it is set, the op and buffer below must be set too and must outlive the
    // receive.
    bool repostOnRead = false;
    OpKey* repostOp = nullptr;
    char* repostBuffer = nullptr;
    ssize_t repostLength = 0;
    // Starts as something other than kPending, so a test that finds kPending here knows that the
    // receive inside the completion was really started.
    Status repostStatus = kInvalidArgument;
};

// Finds the test's record through the key's user data and stores the outcome before any follow-up,
// because the key must not be used once it has been unregistered.
void OnRead(IoKey* key, OpKey* op, ssize_t bytes) {
    auto* ev = static_cast<Events*>(GetUserData(key));
    ++ev->reads;
    ev->readResults.push_back(bytes);
    ev->ops.push_back(op);
    if (ev->unregisterOnRead) {
        EXPECT_EQ(Unregister(key), kSuccess);
        return;
    }
    if (ev->repostOnRead) {
        // Recv takes the length by pointer and stores the received count there when it completes
        // at once. A local copy keeps repostLength intact for the next round.
        ssize_t len = ev->repostLength;
        // Uses the op key whose completion is running, which works because the queue has already
        // marked it free. The flag sends the next datagram through OnRead as well, even if it is
        // already waiting in the socket.
        ev->repostStatus = Recv(key, ev->repostOp, ev->repostBuffer, &len, kIoQueueAlwaysAsync);
    }
}

void OnWrite(IoKey* key, OpKey* op, ssize_t bytes) {
    auto* ev = static_cast<Events*>(GetUserData(key));
    ++ev->writes;
    ev->writeResults.push_back(bytes);
    ev->ops.push_back(op);
}

// Gets a status instead of a byte count, and no op key: a connect belongs to the key itself, so a
// second one on the same key is refused with kBusy while the first is pending.
void OnConnect(IoKey* key, Status status) {
    auto* ev = static_cast<Events*>(GetUserData(key));
    ++ev->connects;
    ev->connectResults.push_back(status);
}

const IoCallbacks kCallbacks{OnRead, OnWrite, OnConnect};

// Opens a UDP socket on a port the system picks, so tests do not collide on fixed numbers. The
// caller owns the socket until it is registered; from then on Unregister or IoQueueDestroy closes
// it, and an unregistered one needs SockClose.
Socket LoopbackUdp(std::uint16_t* port) {
    Socket s = kInvalidSocket;
    EXPECT_EQ(SockSocket(kAfInet, kSockDgram, 0, &s), kSuccess);
    SockAddrIn addr{};
    EXPECT_EQ(SockAddrInInit(&addr, "127.0.0.1", 0), kSuccess);
    EXPECT_EQ(SockBind(s, addr), kSuccess);
    SockAddrIn bound{};
    // The bind asked for port 0, so the real number is known only by reading the name back
    // afterwards.
    EXPECT_EQ(SockGetName(s, &bound), kSuccess);
    *port = Ntohs(bound.sin_port);
    return s;
}

SockAddrIn Loopback(std::uint16_t port) {
    SockAddrIn addr{};
    SockAddrInInit(&addr, "127.0.0.1", port);
    return addr;
}

// Waits up to five seconds for a datagram to reach the socket, so that a following zero-wait poll
// or immediate receive does not depend on timing. A timeout (0) and an error (-1) both give false.
bool WaitReadable(Socket s) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

// Reads the descriptor flags, which changes nothing, and takes EBADF alone as closed. The system
// reuses descriptor numbers, so ask before anything else is opened, or a new descriptor may answer
// for the old one.
bool IsOpen(Socket s) {
    return ::fcntl(s, F_GETFD) != -1 || errno != EBADF;
}

class IoQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ = PoolCreate(nullptr, "ioqueue", 4000, 4000);
        // Room for eight keys, while the tests on this queue register at most two. The capacity
        // test makes its own smaller queue.
        ASSERT_EQ(IoQueueCreate(pool_, 8, &queue_), kSuccess);
    }
    void TearDown() override {
        // The queue was created from the pool, so it goes first. This also closes the sockets
        // still registered, which is why many tests end without closing theirs.
        IoQueueDestroy(queue_);
        PoolRelease(pool_);
    }

    // Polls with a one-second limit until `done` holds, at most `cycles` times; returns the
    // completions counted by the polls.
    template <typename Done>
    int PollUntil(Done done, int cycles = 10) {
        int total = 0;
        // The condition is checked before each poll, so one that already holds costs no poll and
        // gives 0. With the default of 10 cycles a condition that never holds ends the wait after
        // about ten seconds.
        for (int i = 0; i < cycles && !done(); ++i) {
            TimeVal limit{1, 0};
            int n = IoQueuePoll(queue_, &limit);
            // A failed poll is reported but does not stop the loop, and its negative result stays
            // out of the total.
            EXPECT_GE(n, 0);
            if (n > 0) total += n;
        }
        // Completions of every key on the queue are counted, so a test that expects exactly 1 also
        // shows that no other completion ran in those polls.
        return total;
    }

    // A zero limit makes the poll return without waiting. The raw result is passed on, so an
    // expected 0 also rules out an error.
    int PollOnce() {
        TimeVal zero{0, 0};
        return IoQueuePoll(queue_, &zero);
    }

    Pool* pool_ = nullptr;
    IoQueue* queue_ = nullptr;
};

TEST_F(IoQueueTest, RecvFromRecordsTheSenderAndSendToDelivers) {
    std::uint16_t portA = 0, portB = 0;
    Socket a = LoopbackUdp(&portA);
    Socket b = LoopbackUdp(&portB);
    Events evA, evB;
    IoKey* keyA = nullptr;
    IoKey* keyB = nullptr;
    ASSERT_EQ(RegisterSock(queue_, a, &evA, kCallbacks, &keyA), kSuccess);
    ASSERT_EQ(RegisterSock(queue_, b, &evB, kCallbacks, &keyB), kSuccess);
    EXPECT_EQ(GetSocket(keyA), a);

    OpKey readOp, writeOp, asyncWriteOp;
    OpKeyInit(&readOp);
    OpKeyInit(&writeOp);
    OpKeyInit(&asyncWriteOp);
    char buffer[64] = {};
    SockAddrIn sender{};
    // The length goes in as the room available and comes back as the size of the stored address.
    // It, the address and the buffer must stay valid until the completion, since they are filled
    // in only then.
    int senderLength = sizeof sender;
    ssize_t length = sizeof buffer;
    ASSERT_EQ(RecvFrom(keyA, &readOp, buffer, &length, kIoQueueAlwaysAsync, &sender, &senderLength),
              kPending);
    EXPECT_TRUE(IsPending(keyA, &readOp));
    EXPECT_EQ(PollOnce(), 0);  // nothing has arrived

    // Without the flag a datagram send completes at once.
    const SockAddrIn toA = Loopback(portA);
    ssize_t sent = 5;
    ASSERT_EQ(SendTo(keyB, &writeOp, "hello", &sent, 0, &toA, sizeof toA), kSuccess);
    EXPECT_EQ(sent, 5);
    EXPECT_FALSE(IsPending(keyB, &writeOp));

    EXPECT_EQ(PollUntil([&] { return evA.reads == 1; }), 1);
    ASSERT_EQ(evA.readResults, std::vector<ssize_t>{5});
    EXPECT_EQ(evA.ops[0], &readOp);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(Ntohs(sender.sin_port), portB);
    EXPECT_STREQ(InetNtoa(sender.sin_addr), "127.0.0.1");
    EXPECT_EQ(senderLength, static_cast<int>(sizeof(SockAddrIn)));
    // The completion has freed the op key. This matters below, where the same key is used for a
    // receive on the other socket.
    EXPECT_FALSE(IsPending(keyA, &readOp));

    // With the flag the send goes through the write completion, with its byte count.
    const SockAddrIn toB = Loopback(portB);
    sent = 3;
    ASSERT_EQ(SendTo(keyA, &asyncWriteOp, "abc", &sent, kIoQueueAlwaysAsync, &toB, sizeof toB),
              kPending);
    EXPECT_TRUE(IsPending(keyA, &asyncWriteOp));
    EXPECT_EQ(PollUntil([&] { return evA.writes == 1; }), 1);
    EXPECT_EQ(evA.writeResults, std::vector<ssize_t>{3});
    // And without the flag a receive with data waiting completes at once.
    ASSERT_TRUE(WaitReadable(b));
    char got[8] = {};
    length = sizeof got;
    ASSERT_EQ(Recv(keyB, &readOp, got, &length, 0), kSuccess);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    // An operation that completes at once reports through its return value and length alone;
    // OnRead is not called for it.
    EXPECT_EQ(evB.reads, 0);
    // ... and is queued when there is none.
    length = sizeof got;
    EXPECT_EQ(Recv(keyB, &readOp, got, &length, 0), kPending);
    EXPECT_TRUE(IsPending(keyB, &readOp));
}

TEST_F(IoQueueTest, OneOperationPerOpKey) {
    std::uint16_t port = 0;
    Socket s = LoopbackUdp(&port);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, s, &ev, kCallbacks, &key), kSuccess);
    OpKey op, other;
    OpKeyInit(&op);
    OpKeyInit(&other);
    char buf[16];
    ssize_t len = sizeof buf;
    ASSERT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kPending);
    len = sizeof buf;
    EXPECT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kBusy);
    const SockAddrIn to = Loopback(port);
    ssize_t sent = 2;
    // The op key is refused for the other direction as well: the limit is one operation of either
    // kind, not one read plus one write.
    EXPECT_EQ(SendTo(key, &op, "hi", &sent, 0, &to, sizeof to), kBusy);
    // Another op key on the same socket is free; the self-addressed datagram completes op.
    sent = 2;
    EXPECT_EQ(SendTo(key, &other, "hi", &sent, 0, &to, sizeof to), kSuccess);
    EXPECT_EQ(PollUntil([&] { return ev.reads == 1; }), 1);
    EXPECT_EQ(ev.readResults, std::vector<ssize_t>{2});
    len = sizeof buf;
    EXPECT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kPending);  // free again

    // Bad arguments.
    len = -1;
    // The op key is idle here, so the refusals come from the arguments themselves and not from
    // kBusy: first a negative length, then an address length of 4, too short for a SockAddrIn.
    EXPECT_EQ(Recv(key, &other, buf, &len, 0), kInvalidArgument);
    sent = 2;
    EXPECT_EQ(SendTo(key, &other, "hi", &sent, 0, &to, 4), kInvalidArgument);
}

TEST_F(IoQueueTest, PostCompletionCancelsAPendingReceiveAtOnce) {
    std::uint16_t port = 0;
    Socket s = LoopbackUdp(&port);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, s, &ev, kCallbacks, &key), kSuccess);
    OpKey op;
    OpKeyInit(&op);
    char buf[16];
    ssize_t len = sizeof buf;
    ASSERT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kPending);
    // The value reaches OnRead unchanged as its byte count. Negating the status keeps it apart
    // from real counts: kCancelled is 70014, so the completion sees -70014.
    ASSERT_EQ(PostCompletion(key, &op, -kCancelled), kSuccess);
    // The read completion ran before PostCompletion returned, with the cancelled status.
    ASSERT_EQ(ev.reads, 1);
    EXPECT_EQ(ev.readResults[0], -70014);
    EXPECT_EQ(ev.ops[0], &op);
    EXPECT_FALSE(IsPending(key, &op));
    // The first call has already completed the operation, so a second one finds nothing. An
    // operation therefore cannot complete twice.
    EXPECT_EQ(PostCompletion(key, &op, -kCancelled), kNotFound);
    // A datagram arriving later finds nothing pending: no further completion.
    const SockAddrIn to = Loopback(port);
    OpKey sendOp;
    OpKeyInit(&sendOp);
    ssize_t sent = 4;
    // Sent without the flag, so it completes at once and adds nothing to writeResults. The
    // cancelled write further down is then the sole entry there.
    ASSERT_EQ(SendTo(key, &sendOp, "late", &sent, 0, &to, sizeof to), kSuccess);
    // Without this wait the zero below could merely mean that the datagram had not arrived yet.
    ASSERT_TRUE(WaitReadable(s));
    EXPECT_EQ(PollOnce(), 0);
    EXPECT_EQ(ev.reads, 1);

    // A pending write is cancelled through the write completion.
    OpKey writeOp;
    OpKeyInit(&writeOp);
    sent = 4;
    ASSERT_EQ(SendTo(key, &writeOp, "gone", &sent, kIoQueueAlwaysAsync, &to, sizeof to), kPending);
    ASSERT_EQ(PostCompletion(key, &writeOp, -kCancelled), kSuccess);
    EXPECT_EQ(ev.writeResults, std::vector<ssize_t>{-70014});
    EXPECT_EQ(PollOnce(), 0);  // it was not sent later either
}

TEST_F(IoQueueTest, RegisterBeyondCapacityFailsUntilAKeyIsFreed) {
    IoQueue* small = nullptr;
    ASSERT_EQ(IoQueueCreate(pool_, 2, &small), kSuccess);
    Events ev;
    std::uint16_t port = 0;
    Socket s1 = LoopbackUdp(&port);
    Socket s2 = LoopbackUdp(&port);
    Socket s3 = LoopbackUdp(&port);
    IoKey* k1 = nullptr;
    IoKey* k2 = nullptr;
    IoKey* k3 = nullptr;
    ASSERT_EQ(RegisterSock(small, s1, &ev, kCallbacks, &k1), kSuccess);
    ASSERT_EQ(RegisterSock(small, s2, &ev, kCallbacks, &k2), kSuccess);
    // A refused registration leaves the socket with the caller, still open: s3 is registered
    // successfully further down once a key is free.
    EXPECT_EQ(RegisterSock(small, s3, &ev, kCallbacks, &k3), kTooMany);
    EXPECT_EQ(k3, nullptr);
    EXPECT_EQ(Unregister(k1), kSuccess);
    EXPECT_FALSE(IsOpen(s1));  // unregister closes the socket
    EXPECT_EQ(Unregister(k1), kInvalidArgument);
    EXPECT_EQ(RegisterSock(small, s3, &ev, kCallbacks, &k3), kSuccess);
    // Destroying the queue closes the sockets still registered.
    EXPECT_EQ(IoQueueDestroy(small), kSuccess);
    EXPECT_FALSE(IsOpen(s2));
    EXPECT_FALSE(IsOpen(s3));
    // A queue without room for a single key is refused. small was destroyed just above and is not
    // used after this.
    EXPECT_EQ(IoQueueCreate(pool_, 0, &small), kInvalidArgument);
}

TEST_F(IoQueueTest, UnregisterDropsPendingOperationsWithoutCallingThem) {
    std::uint16_t port = 0, senderPort = 0;
    Socket s = LoopbackUdp(&port);
    Socket sender = LoopbackUdp(&senderPort);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, s, &ev, kCallbacks, &key), kSuccess);
    OpKey op;
    OpKeyInit(&op);
    char buf[16];
    ssize_t len = sizeof buf;
    // This receive is still waiting when the key goes. In contrast to PostCompletion, Unregister
    // drops it without a call to OnRead, so whoever owns the buffer gets no completion for it.
    ASSERT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kPending);
    EXPECT_EQ(Unregister(key), kSuccess);
    EXPECT_FALSE(IsPending(key, &op));
    const SockAddrIn to = Loopback(port);
    ::sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    EXPECT_EQ(PollOnce(), 0);
    EXPECT_EQ(ev.reads, 0);
    // The sender was never registered, so no queue closes it.
    SockClose(sender);
}

TEST_F(IoQueueTest, UnregisterInsideItsOwnCompletionStopsItsOtherCompletions) {
    std::uint16_t port = 0, peerPort = 0;
    Socket s = LoopbackUdp(&port);
    Socket peer = LoopbackUdp(&peerPort);
    Events ev;
    ev.unregisterOnRead = true;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, s, &ev, kCallbacks, &key), kSuccess);
    // A second socket whose completion must still run in the same poll.
    std::uint16_t otherPort = 0;
    Socket other = LoopbackUdp(&otherPort);
    Events otherEv;
    IoKey* otherKey = nullptr;
    ASSERT_EQ(RegisterSock(queue_, other, &otherEv, kCallbacks, &otherKey), kSuccess);

    OpKey readOp, writeOp, otherOp;
    OpKeyInit(&readOp);
    OpKeyInit(&writeOp);
    OpKeyInit(&otherOp);
    char buf[16];
    ssize_t len = sizeof buf;
    ASSERT_EQ(Recv(key, &readOp, buf, &len, kIoQueueAlwaysAsync), kPending);
    const SockAddrIn toPeer = Loopback(peerPort);
    ssize_t sent = 1;
    ASSERT_EQ(SendTo(key, &writeOp, "w", &sent, kIoQueueAlwaysAsync, &toPeer, sizeof toPeer),
              kPending);
    char otherBuf[16];
    len = sizeof otherBuf;
    ASSERT_EQ(Recv(otherKey, &otherOp, otherBuf, &len, kIoQueueAlwaysAsync), kPending);

    const SockAddrIn toS = Loopback(port);
    const SockAddrIn toOther = Loopback(otherPort);
    ::sendto(peer, "r", 1, 0, reinterpret_cast<const sockaddr*>(&toS), sizeof toS);
    ::sendto(peer, "o", 1, 0, reinterpret_cast<const sockaddr*>(&toOther), sizeof toOther);
    // Both datagrams must have arrived before the first poll, so that both reads are ready
    // together.
    ASSERT_TRUE(WaitReadable(s));
    ASSERT_TRUE(WaitReadable(other));

    // Whichever completion of the key runs first unregisters it; the other must not run.
    PollUntil([&] { return ev.reads + ev.writes == 1 && otherEv.reads == 1; });
    EXPECT_EQ(ev.reads + ev.writes, 1);
    EXPECT_EQ(otherEv.reads, 1);
    EXPECT_FALSE(IsOpen(s));
    EXPECT_EQ(PollOnce(), 0);
    SockClose(peer);
}

TEST_F(IoQueueTest, CompletionStartsTheNextReceive) {
    std::uint16_t port = 0, peerPort = 0;
    Socket s = LoopbackUdp(&port);
    Socket peer = LoopbackUdp(&peerPort);
    Events ev;
    OpKey op;
    OpKeyInit(&op);
    char buf[16] = {};
    ev.repostOnRead = true;
    ev.repostOp = &op;
    ev.repostBuffer = buf;
    ev.repostLength = sizeof buf;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, s, &ev, kCallbacks, &key), kSuccess);
    ssize_t len = sizeof buf;
    ASSERT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kPending);
    const SockAddrIn to = Loopback(port);
    for (const char* text : {"one", "three"}) {
        ::sendto(peer, text, std::strlen(text), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    // Both datagrams were sent before the first poll. The first completes the original receive
    // with 3 bytes, the second waits in the socket for the receive started inside OnRead and
    // completes that with 5.
    EXPECT_EQ(PollUntil([&] { return ev.reads == 2; }), 2);
    EXPECT_EQ(ev.readResults, (std::vector<ssize_t>{3, 5}));
    EXPECT_EQ(ev.repostStatus, kPending);
    // The second completion posted a third receive, which has no datagram to complete it.
    EXPECT_TRUE(IsPending(key, &op));
    SockClose(peer);
}

TEST_F(IoQueueTest, OperationStartedOnAnotherThreadWakesASleepingPoll) {
    // The worker sleeps in a long poll with nothing registered; a socket registered and a receive
    // posted from this thread must be picked up without waiting for the poll's limit.
    std::uint16_t port = 0, peerPort = 0;
    Socket s = LoopbackUdp(&port);
    Socket peer = LoopbackUdp(&peerPort);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, s, &ev, kCallbacks, &key), kSuccess);
    // Both counters are atomic because the worker changes them while this thread is still running.
    std::atomic<int> completions{0};
    std::atomic<int> polls{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool polling = false;
    std::thread worker([&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            polling = true;
        }
        cv.notify_all();
        // A poll may return without a completion, so the worker polls again until one has run. The
        // count of 20 keeps a broken queue from holding the thread forever.
        while (completions.load() == 0 && polls.load() < 20) {
            TimeVal limit{20, 0};
            int n = IoQueuePoll(queue_, &limit);
            ++polls;
            if (n > 0) completions += n;
        }
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a notification sent before this wait starts as well as a spurious
        // wakeup. It shows that the worker is at its first poll or about to enter it; the
        // expectations hold in both cases.
        cv.wait(lock, [&] { return polling; });
    }
    OpKey op;
    OpKeyInit(&op);
    char buf[16];
    ssize_t len = sizeof buf;
    const auto start = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT, because ASSERT would leave the function with the thread still
    // joinable, and destroying such a std::thread ends the program.
    EXPECT_EQ(Recv(key, &op, buf, &len, kIoQueueAlwaysAsync), kPending);
    const SockAddrIn to = Loopback(port);
    ::sendto(peer, "wake", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // op and buf live on this thread's stack and ev has no lock, so the join must come before any
    // of them is read or goes out of scope.
    worker.join();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(ev.readResults, std::vector<ssize_t>{4});
    EXPECT_LT(waited, std::chrono::seconds(10));  // well below the 20-second limit
    SockClose(peer);
}

// A TCP server side on loopback, driven with plain blocking calls.
struct Listener {
    Socket sock = kInvalidSocket;
    std::uint16_t port = 0;

    Listener() {
        // The checks are EXPECT because ASSERT returns from the function, which a constructor does
        // not allow.
        EXPECT_EQ(SockSocket(kAfInet, kSockStream, 0, &sock), kSuccess);
        EXPECT_EQ(SockSetOptInt(sock, kSolSocket, kSoReuseAddr, 1), kSuccess);
        // The address is given in host byte order: 0x7f is 127, so the value is 127.0.0.1. Port 0
        // again lets the system choose.
        EXPECT_EQ(SockBindIn(sock, 0x7f000001, 0), kSuccess);
        // Once the socket listens, the system finishes handshakes by itself. A test can therefore
        // complete the client's connect first and call accept afterwards on the same thread.
        EXPECT_EQ(::listen(sock, 4), 0);
        SockAddrIn bound{};
        SockGetName(sock, &bound);
        port = Ntohs(bound.sin_port);
    }
    ~Listener() { SockClose(sock); }
};

TEST_F(IoQueueTest, TcpConnectSendAndReceiveUntilThePeerCloses) {
    Listener server;
    Socket client = kInvalidSocket;
    ASSERT_EQ(SockSocket(kAfInet, kSockStream, 0, &client), kSuccess);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, client, &ev, kCallbacks, &key), kSuccess);
    const SockAddrIn addr = Loopback(server.port);
    Status st = Connect(key, &addr, sizeof addr);
    ASSERT_TRUE(st == kPending || st == kSuccess) << st;
    // On loopback a connect may finish immediately or later, and the test accepts either. The
    // completion is waited for only in the pending case.
    if (st == kPending) {
        EXPECT_EQ(PollUntil([&] { return ev.connects == 1; }), 1);
        ASSERT_EQ(ev.connectResults, std::vector<Status>{kSuccess});
    }
    Socket conn = ::accept(server.sock, nullptr, nullptr);
    ASSERT_GE(conn, 0);

    OpKey writeOp, readOp;
    OpKeyInit(&writeOp);
    OpKeyInit(&readOp);
    const char request[] = "GET /desc.xml HTTP/1.1\r\n\r\n";
    // The terminating zero is not sent: the array has 27 bytes and the request 26.
    ssize_t len = sizeof request - 1;
    ASSERT_EQ(Send(key, &writeOp, request, &len, kIoQueueAlwaysAsync), kPending);
    EXPECT_EQ(PollUntil([&] { return ev.writes == 1; }), 1);
    EXPECT_EQ(ev.writeResults, std::vector<ssize_t>{static_cast<ssize_t>(sizeof request - 1)});
    // Filled with zeros so that the 26 bytes received end in a terminator for the string
    // comparison.
    char got[64] = {};
    ASSERT_EQ(::recv(conn, got, sizeof got, 0), static_cast<ssize_t>(sizeof request - 1));
    EXPECT_STREQ(got, request);

    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n<root/>";
    ASSERT_EQ(::send(conn, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    ::close(conn);

    // Receive into a buffer until the completion reports 0 (the peer closed).
    char buffer[1600] = {};
    std::size_t position = 0;
    for (int round = 0; round < 10; ++round) {
        // Each round offers only the space left. If the 26-byte reply arrives in one piece, the
        // first round asks for 1600 bytes, the second for 1574, and the second reports 0.
        len = static_cast<ssize_t>(sizeof buffer - position);
        ASSERT_EQ(Recv(key, &readOp, buffer + position, &len, kIoQueueAlwaysAsync), kPending);
        // Taking the count after the receive is fine, because the flag leaves the completion to a
        // poll and polls happen only on this thread.
        int before = ev.reads;
        PollUntil([&] { return ev.reads > before; });
        ASSERT_EQ(ev.reads, before + 1);
        ssize_t n = ev.readResults.back();
        // Must stop here on a negative status: converted to an unsigned size it would move
        // position far outside the buffer.
        ASSERT_GE(n, 0);
        if (n == 0) break;
        position += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(ev.readResults.back(), 0);
    EXPECT_EQ(std::string(buffer, position), reply);
    EXPECT_EQ(Unregister(key), kSuccess);
}

TEST_F(IoQueueTest, ZeroLengthReceiveCompletesWithZeroWithoutData) {
    // A fetch whose reply buffer is full asks for 0 bytes; that ends the reply even when the
    // peer keeps the connection open and silent.
    Listener server;
    Socket client = kInvalidSocket;
    ASSERT_EQ(SockSocket(kAfInet, kSockStream, 0, &client), kSuccess);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, client, &ev, kCallbacks, &key), kSuccess);
    const SockAddrIn addr = Loopback(server.port);
    Status st = Connect(key, &addr, sizeof addr);
    if (st == kPending) PollUntil([&] { return ev.connects == 1; });
    // The connection stays open and silent until after the checks, so the 0 reported below cannot
    // come from the peer closing.
    Socket conn = ::accept(server.sock, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    OpKey readOp;
    OpKeyInit(&readOp);
    char buf[1];
    ssize_t len = 0;
    ASSERT_EQ(Recv(key, &readOp, buf, &len, kIoQueueAlwaysAsync), kPending);
    // One poll without waiting is enough, since a receive of no bytes has nothing to wait for. Its
    // result of 0 looks the same as a closed peer, so the receiving code ends in the same way.
    EXPECT_EQ(PollOnce(), 1);
    EXPECT_EQ(ev.readResults, std::vector<ssize_t>{0});
    ::close(conn);
}

TEST_F(IoQueueTest, ConnectToAClosedPortReportsTheFailure) {
    std::uint16_t closedPort = 0;
    {
        Listener gone;  // take a free port, then close it
        closedPort = gone.port;
    }
    Socket client = kInvalidSocket;
    ASSERT_EQ(SockSocket(kAfInet, kSockStream, 0, &client), kSuccess);
    Events ev;
    IoKey* key = nullptr;
    ASSERT_EQ(RegisterSock(queue_, client, &ev, kCallbacks, &key), kSuccess);
    const SockAddrIn addr = Loopback(closedPort);
    Status st = Connect(key, &addr, sizeof addr);
    if (st == kPending) {
        // Only meaningful while the first connect is in progress, so it comes before the poll that
        // completes it.
        EXPECT_EQ(Connect(key, &addr, sizeof addr), kBusy);
        EXPECT_EQ(PollUntil([&] { return ev.connects == 1; }), 1);
        ASSERT_EQ(ev.connects, 1);
        EXPECT_EQ(ev.connectResults[0], SystemStatus(ECONNREFUSED));
    } else {
        // The refusal may also come straight from the call, with the same status and no completion
        // to wait for.
        EXPECT_EQ(st, SystemStatus(ECONNREFUSED));
    }
}

TEST(Sock, AddressesOptionsAndByteOrder) {
    SockAddrIn addr{};
    ASSERT_EQ(SockAddrInInit(&addr, "239.255.255.250", 1900), kSuccess);
    EXPECT_EQ(addr.sin_family, AF_INET);
    EXPECT_EQ(Ntohs(addr.sin_port), 1900);
    // Byte by byte, 239 is EF, 255 is FF and 250 is FA, which gives EFFFFFFA in host order.
    EXPECT_EQ(Ntohl(addr.sin_addr.s_addr), 0xEFFFFFFAu);
    // The longest dotted address has 15 characters, so 16 bytes hold it with its terminator.
    char text[16];
    EXPECT_STREQ(InetNtoa(addr.sin_addr, text), "239.255.255.250");
    ASSERT_EQ(SockAddrInInit(&addr, nullptr, 4022), kSuccess);
    EXPECT_EQ(addr.sin_addr.s_addr, 0u);
    // The cases are an octet above 255, a missing part, a name, which is not looked up, and a
    // trailing space.
    for (const char* bad : {"256.1.1.1", "1.2.3", "example", "1.2.3.4 "}) {
        EXPECT_EQ(SockAddrInInit(&addr, bad, 1), kInvalidArgument) << bad;
        EXPECT_EQ(addr.sin_addr.s_addr, 0u) << bad;
    }
    in_addr parsed{};
    ASSERT_EQ(InetAton("192.168.1.10", &parsed), kSuccess);
    EXPECT_STREQ(InetNtoa(parsed), "192.168.1.10");
    // Swapping two bytes is its own inverse, so both directions agree whatever the byte order of
    // the machine.
    EXPECT_EQ(Htons(0x1234), Ntohs(0x1234));
    EXPECT_EQ(Ntohl(Htonl(0x01020304u)), 0x01020304u);

    Socket s = kInvalidSocket;
    ASSERT_EQ(SockSocket(kAfInet, kSockDgram, 0, &s), kSuccess);
    EXPECT_EQ(SockSetOptInt(s, kSolSocket, kSoBroadcast, 1), kSuccess);
    EXPECT_EQ(SockSetOptInt(s, kSolSocket, kSoReuseAddr, 1), kSuccess);
    EXPECT_EQ(SockSetOptInt(s, kSolIp, kIpMulticastTtl, 1), kSuccess);
    EXPECT_EQ(SockSetOptInt(s, kSolIp, kIpMulticastLoop, 0), kSuccess);
    int value = 0;
    socklen_t length = sizeof value;
    // Reads the option back with the system's own constants, which shows that kSolSocket and
    // kSoBroadcast name the right option and not just one that the call accepts.
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_BROADCAST, &value, &length), 0);
    EXPECT_EQ(value, 1);
    // An all-zero interface address leaves the choice of the multicast interface to the system.
    in_addr any{};
    EXPECT_EQ(SockSetOpt(s, kSolIp, kIpMulticastIf, &any, sizeof any), kSuccess);
    // A bad option is a system status.
    EXPECT_EQ(SockSetOptInt(s, kSolSocket, 0x7fff, 1), SystemStatus(ENOPROTOOPT));
    EXPECT_EQ(SockClose(s), kSuccess);
    EXPECT_EQ(SockClose(kInvalidSocket), kInvalidArgument);

    // Two sockets on one port: the second bind fails with the system's status.
    std::uint16_t port = 0;
    Socket first = LoopbackUdp(&port);
    Socket second = kInvalidSocket;
    ASSERT_EQ(SockSocket(kAfInet, kSockDgram, 0, &second), kSuccess);
    // Neither socket sets kSoReuseAddr here. On Linux, UDP sockets that both set it could share
    // the port, and this bind would succeed.
    EXPECT_EQ(SockBindIn(second, 0x7f000001, port), SystemStatus(EADDRINUSE));
    SockClose(first);
    // The failed bind leaves the socket open, so it still has to be closed.
    SockClose(second);
}

}  // namespace
