/*
 * Carries out one exchange with devices behind a modal progress window. OnInitDialog opens the
 * sockets and then reports the start to the callback, which can call back into the dialog to send
 * and to start the timer. Replies arrive through the sink methods, and RaiseNotify turns them, the
 * time-out and the user's Stop into calls of that same callback. FinishExchange and EndCancelled
 * close the window, and finishing_ keeps a finished result from being overturned.
 */
#include "locator/ExchangeDialog.h"

#include "locator/Resources.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/wait.h"

// The target is kept as a pointer and not copied, so the caller's record must outlive the dialog.
CExchangeDialog::CExchangeDialog(std::int32_t kind, ExchangeCallback callback, void* context,
                                 const CServerProp* target, std::int32_t extra, QWidget* parent)
    : ui::Dialog(ExchangeDialogTemplate(), parent),
      sink_(this),
      kind_(kind),
      callback_(callback),
      context_(context),
      target_(target),
      extra_(extra) {}

CExchangeDialog::~CExchangeDialog() {
    progress_ = nullptr;
    shortSocket_.Close();
    taggedSocket_.Close();
}

void CExchangeDialog::DoDataExchange() {
    progress_ = GetProgressBar(IDC_EXCHANGE_PROGRESS);
}

bool CExchangeDialog::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    if (protocolMask_ & LOCATOR_PROTOCOL_TAGGED) {
        if (!taggedSocket_.OpenLocatorSocket(kTaggedPort)) {
            ui::MessageBox(LoadLocatorString(IDS_SOCKET_OPEN_FAILED), kLocatorMessageCaption,
                           ui::MB_ICONSTOP);
            return false;
        }
        taggedSocket_.SetProtocol(LOCATOR_PROTOCOL_TAGGED);
    }
    if (protocolMask_ & LOCATOR_PROTOCOL_SHORT) {
        if (!shortSocket_.OpenLocatorSocket(kShortPort)) {
            ui::MessageBox(LoadLocatorString(IDS_SOCKET_OPEN_FAILED), kLocatorMessageCaption,
                           ui::MB_ICONSTOP);
            return false;
        }
        shortSocket_.SetProtocol(LOCATOR_PROTOCOL_SHORT);
    }
    if (progress_ != nullptr) {
        progress_->SetRange(0, kProgressSteps);
        progress_->SetPos(0);
    }
    // Raised only once every socket asked for is open, because the callback may send at once
    // through SendQueries or SendTargetSet.
    RaiseNotify(EXCHANGE_CODE_START, nullptr, nullptr);
    return true;
}

void CExchangeDialog::OnCancel() {
    // Once the exchange is finishing its result is decided; a late Esc does not undo it.
    if (finishing_) return;
    RaiseNotify(EXCHANGE_CODE_STOPPED, nullptr, nullptr);
    ui::Dialog::OnCancel();
}

void CExchangeDialog::OnTimer(int id) {
    if (id != kProgressTimer || progress_ == nullptr) return;
    int lo = 0, hi = 0;
    progress_->GetRange(lo, hi);
    const int pos = progress_->GetPos();
    // The range is 0 to 10, so ten ticks fill the bar and the eleventh reports the time-out: 5.5
    // seconds with a 500 ms period. The timer is not stopped here, so later ticks report again
    // until the dialog ends.
    if (pos < hi)
        progress_->SetPos(pos + 1);
    else
        RaiseNotify(EXCHANGE_CODE_TIMEOUT, nullptr, nullptr);
}

bool CExchangeDialog::SendQueries() {
    bool ok = false;
    if (protocolMask_ & LOCATOR_PROTOCOL_TAGGED) {
        ok = taggedSocket_.SendQuery(sink_);
        if (!ok) return false;
    }
    if (protocolMask_ & LOCATOR_PROTOCOL_SHORT) ok = shortSocket_.SendQuery(sink_);
    return ok;
}

bool CExchangeDialog::SendTargetSet(const CServerProp& record) {
    if (record.protocol == LOCATOR_PROTOCOL_TAGGED) return taggedSocket_.SendSet(record, sink_);
    if (record.protocol == LOCATOR_PROTOCOL_SHORT) return shortSocket_.SendSet(record, sink_);
    return false;
}

void CExchangeDialog::StartProgressTimer(unsigned periodMs) {
    SetTimer(kProgressTimer, periodMs);
}

void CExchangeDialog::FinishExchange() {
    if (finishing_) return;
    // Set before the steps below, so that a Stop, an EndCancelled or a second call arriving
    // meanwhile finds the result already decided.
    finishing_ = true;
    if (ui::Window* stop = GetDlgItem(ui::IDCANCEL)) stop->EnableWindow(false);
    if (progress_ != nullptr) {
        int lo = 0, hi = 0;
        progress_->GetRange(lo, hi);
        progress_->SetPos(hi);
    }
    // Paints the full bar now, since the thread is about to be held.
    UpdateWindow();
    ui::HoldThread(kFinishHoldMs);
    EndDialog(ui::IDOK);
}

void CExchangeDialog::EndCancelled() {
    if (finishing_) return;
    EndDialog(ui::IDCANCEL);
}

void CExchangeDialog::RaiseNotify(std::int32_t code, const char* failureText,
                                  const CServerProp* device) {
    ExchangeNotify notify;
    notify.kind = kind_;
    notify.code = code;
    notify.device = device;
    notify.failureText = failureText;
    notify.target = target_;
    notify.extra = extra_;
    // Without a callback the report is dropped; the callback's return value is not used.
    if (callback_ != nullptr) callback_(context_, this, &notify);
}

void CExchangeDialog::ReportCode3() {
    RaiseNotify(EXCHANGE_CODE_3, nullptr, nullptr);
}

void CExchangeDialog::ReportCode4() {
    RaiseNotify(EXCHANGE_CODE_4, nullptr, nullptr);
}

void CExchangeDialog::ReportFailure(const std::string& text) {
    RaiseNotify(EXCHANGE_CODE_FAILURE, text.c_str(), nullptr);
}

void CExchangeDialog::ReportDevice(const CServerProp& record) {
    RaiseNotify(EXCHANGE_CODE_DEVICE, nullptr, &record);
}
