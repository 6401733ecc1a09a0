/*
 * Performs an HTTP GET with libcurl and returns the body or throws Error. OpenURL checks the host,
 * port and document, copies the settings into a Request, and Perform turns that into an Outcome
 * without touching the transfer object. On the application's thread Perform runs on a helper
 * thread while a nested event loop keeps the window live; elsewhere it runs directly. Transfer
 * failures travel as text in the Outcome and are thrown on the calling thread, because an
 * exception that leaves a thread function would end the process.
 */
#include "platform/http/internet_transfer.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace http {

namespace {

// A copy of the settings, so a handler that calls the setters during the nested loop does not
// change the request under way.
struct Request {
    std::string url;
    std::string where;  // "HOST:PORT" for messages
    std::string user;
    std::string password;
    long timeout_ms = 0;
};

struct Outcome {
    bool ok = false;
    std::string body;
    std::string error;
};

struct Sink {
    std::string body;
    bool overflow = false;
};

// libcurl calls this once per received piece. The size is checked before appending, so the body
// stays within the limit: exactly 4194304 bytes pass, one more stops the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > InternetTransfer::kMaxBodyBytes) {
        sink->overflow = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body.append(data, n);
    return n;
}

// Objects created on several threads at once wait here for the single initialisation.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Outcome Perform(const Request& req) {
    Outcome out;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        out.error = "HTTP request to " + req.where + " failed: no transfer handle";
        return out;
    }
    Sink sink;
    // Zeroed so that an empty text means libcurl gave no detail; the numeric code's text is used
    // then.
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from folding "/./" and "/../" in the path.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // devices are on the LAN; ignore *_proxy
    // Keeps libcurl from using signals for time-outs, which do not suit a transfer on a helper
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, req.timeout_ms);
    // curl_easy_setopt is variadic and reads a long here, hence the cast.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(curl, CURLOPT_USERNAME, req.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, req.password.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // Tested before the result code, since libcurl reports the stopped transfer as a mere write
    // error.
    if (sink.overflow) {
        out.error = "HTTP request to " + req.where + " failed: the reply is larger than " +
                    std::to_string(InternetTransfer::kMaxBodyBytes) + " bytes";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        out.error = "HTTP request to " + req.where + " timed out";
    } else if (rc != CURLE_OK) {
        out.error = "HTTP request to " + req.where +
                    " failed: " + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    } else if (status < 200 || status > 299) {
        out.error =
            "HTTP request to " + req.where + " answered with status " + std::to_string(status);
    } else {
        out.ok = true;
        out.body = std::move(sink.body);
    }
    return out;
}

// Letters, digits, '-' and '.' cover names and IPv4 addresses. Characters such as ':', '/' and
// '@', which would shift the parts of the URL, are refused, and IPv6 literals with them.
bool ValidHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The document is sent as given; bytes that libcurl would cut off or reject are refused here.
bool ValidDocument(const std::string& document) {
    for (char c : document) {
        // Where char is signed, byte 0xE9 would be -23 and count as a control character.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '#') return false;
    }
    return true;
}

}  // namespace

InternetTransfer::InternetTransfer() {
    GlobalInit();
}
InternetTransfer::~InternetTransfer() = default;

std::string InternetTransfer::OpenURL() {
    // The nested loop below can run a handler that calls OpenURL again on this object.
    if (executing_) throw Error("a request of this transfer object is still executing");
    if (!ValidHost(host_)) throw Error("the remote host '" + host_ + "' is not a host name");
    if (port_ < 1 || port_ > 65535) {
        throw Error("the remote port " + std::to_string(port_) + " is out of range");
    }
    if (!ValidDocument(document_)) {
        throw Error("the document holds blanks, control characters or '#'");
    }

    Request req;
    req.where = host_ + ":" + std::to_string(port_);
    req.url = "http://" + req.where + "/" + document_;
    req.user = user_;
    req.password = password_;
    // libcurl takes 0 as no time-out, so zero and negative values become 1 ms.
    req.timeout_ms = static_cast<long>(timeout_.count() > 0 ? timeout_.count() : 1);

    // Clears the flag on every way out, including the throw for a failed request.
    struct BusyGuard {
        bool& flag;
        explicit BusyGuard(bool& f) : flag(f) { flag = true; }
        ~BusyGuard() { flag = false; }
    } busy(executing_);

    Outcome outcome;
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        // The worker uses this function's locals by reference, so it must be joined before they go
        // out of scope.
        std::thread worker([&outcome, &loop, &req] {
            outcome = Perform(req);
            // Queued so that a transfer that ends before exec() starts still stops the loop; a
            // direct quit() at that point would be lost.
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        // exec() can also return early when the application quits. The join then waits for the
        // transfer, which the time-out bounds, and makes `outcome` complete before it is read.
        worker.join();
    } else {
        outcome = Perform(req);
    }
    if (!outcome.ok) throw Error(outcome.error);
    // A member is not moved implicitly on return; without the move the body would be copied.
    return std::move(outcome.body);
}

}  // namespace http
