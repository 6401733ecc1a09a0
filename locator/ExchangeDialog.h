// One exchange with the cameras: a modal progress window that owns a socket per locator
// protocol, reports every event to a callback and ends by time-out, by a confirming reply, by a
// reported failure or by the user's Stop. The callback decides what to send and how to end.
#pragma once

#include <cstdint>
#include <string>

#include "locator/LocatorSocket.h"
#include "locator/ServerProp.h"
#include "platform/ui/dialog.h"

class QWidget;

enum ExchangeKind : std::int32_t {
    EXCHANGE_SEARCH = 100,
    EXCHANGE_SET = 101,
};

enum ExchangeCode : std::int32_t {
    EXCHANGE_CODE_START = 0,
    EXCHANGE_CODE_TIMEOUT = 1,
    EXCHANGE_CODE_STOPPED = 2,
    EXCHANGE_CODE_3 = 3,
    EXCHANGE_CODE_4 = 4,
    EXCHANGE_CODE_FAILURE = 5,
    EXCHANGE_CODE_DEVICE = 6,
};

// One report; it and what it points to live only during the callback.
struct ExchangeNotify {
    std::int32_t kind = 0;
    std::int32_t code = 0;
    const CServerProp* device = nullptr;  // EXCHANGE_CODE_DEVICE
    const char* failureText = nullptr;    // EXCHANGE_CODE_FAILURE
    const CServerProp* target = nullptr;
    std::int32_t extra = 0;
};

class CExchangeDialog;
using ExchangeCallback = int (*)(void* context, CExchangeDialog* dialog, ExchangeNotify* notify);

class CExchangeDialog : public ui::Dialog, public CLocatorSocketSink {
  public:
    static constexpr int kProgressTimer = 100;
    static constexpr int kProgressSteps = 10;
    static constexpr int kFinishHoldMs = 500;
    static constexpr unsigned kTaggedPort = 58798;
    static constexpr unsigned kShortPort = 4022;

    CExchangeDialog(std::int32_t kind, ExchangeCallback callback, void* context,
                    const CServerProp* target, std::int32_t extra, QWidget* parent = nullptr);
    ~CExchangeDialog() override;

    // If the tagged protocol is asked for, its query; when that fails nothing more is sent.
    // Then the short query. Returns the last result.
    bool SendQueries();
    // The set on the socket of the record's protocol; nothing for any other protocol.
    bool SendTargetSet(const CServerProp& record);
    // Timer 100 with the period; each tick advances the bar, a full bar reports the time-out.
    void StartProgressTimer(unsigned periodMs);
    // Disables Stop, fills the bar, holds the thread for 500 ms and ends with IDOK.
    void FinishExchange();
    // Ends with IDCANCEL without reporting EXCHANGE_CODE_STOPPED.
    void EndCancelled();
    void RaiseNotify(std::int32_t code, const char* failureText, const CServerProp* device);

    // CLocatorSocketSink
    void ReportCode3() override;
    void ReportCode4() override;
    void ReportFailure(const std::string& text) override;
    void ReportDevice(const CServerProp& record) override;

    std::int32_t Kind() const { return kind_; }
    const CServerProp* Target() const { return target_; }
    std::int32_t ProtocolMask() const { return protocolMask_; }
    CLocatorSocket& TaggedSocket() { return taggedSocket_; }
    CLocatorSocket& ShortSocket() { return shortSocket_; }
    ui::ProgressBar* Progress() const { return progress_; }
    // Test support: the tick handler as the window's timer calls it.
    void Tick(int id) { OnTimer(id); }

  protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(int id) override;

  private:
    CLocatorSocketSink* sink_;
    std::int32_t kind_;
    ExchangeCallback callback_;
    void* context_;
    const CServerProp* target_;
    std::int32_t extra_;
    CLocatorSocket taggedSocket_;
    CLocatorSocket shortSocket_;
    std::int32_t protocolMask_ = LOCATOR_PROTOCOL_TAGGED | LOCATOR_PROTOCOL_SHORT;
    ui::ProgressBar* progress_ = nullptr;
    bool finishing_ = false;
};
