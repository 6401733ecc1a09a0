/*
 * Runs the NVR's two HTTP requests, one that reads its network settings and one that writes them,
 * on a transfer object lent by the caller. Both functions refuse a busy object first, then set
 * host, port, login and document before OpenURL, and hand the reply to the parser or classifier.
 * Standard exceptions end here as -1, so callers work with result codes.
 */
#include "tool/ModuleCGI.h"

#include <exception>

#include "platform/http/internet_transfer.h"
#include "platform/ui/wait.h"

NvrNetInfo GetNvrNetwork(http::InternetTransfer& inet, const std::string& host, std::int32_t port,
                         const std::string& user, const std::string& password) {
    NvrNetInfo info;
    try {
        if (inet.StillExecuting()) {
            info.status = -10;
            return info;
        }
        inet.SetRemoteHost(host);
        // A port above 32767 makes Port16 throw, and the catch below turns that into status -1
        // before a request is sent.
        inet.SetRemotePort(Port16(port));
        inet.SetUserName(user);
        inet.SetPassword(password);
        inet.SetDocument(std::string(kNvrGetDocument));
        std::string reply = inet.OpenURL();
        ParseNvrNetworkReply(reply, info);
    } catch (const std::exception&) {
        info.status = -1;
    }
    return info;
}

std::int32_t SetNvrNetwork(http::InternetTransfer& inet, const std::string& host, std::int32_t port,
                           const std::string& user, const std::string& password,
                           const std::string& ip, std::int32_t httpPort, const std::string& mask,
                           const std::string& gateway, const std::string& dns1,
                           const std::string& dns2) {
    ui::WaitCursor hourglass;
    try {
        if (inet.StillExecuting()) return -10;
        std::string document =
            std::string(kNvrSetDocument) + NvrSetQuery(ip, httpPort, mask, gateway, dns1, dns2);
        inet.SetRemoteHost(host);
        inet.SetRemotePort(Port16(port));
        inet.SetUserName(user);
        inet.SetPassword(password);
        inet.SetDocument(document);
        return ClassifyNvrSetReply(inet.OpenURL());
    } catch (const std::exception&) {
        return -1;
    }
}
