/*
 * Runs the modal device search and shows its progress on a bar that moves once a second. OnCreate
 * starts the timer, OnInitDialog resets the bar and the key, and OnTimer calls BeginSearch on its
 * first tick, so the device mode must be set before then. OnModalSearchDone passes the result back
 * from the engine's thread through an atomic count.
 */
#include "discovery/SearchProgressDialog.h"

#include "discovery/DavrixResources.h"
#include "discovery/SearchMode.h"

std::atomic<std::int32_t> modalDeviceCount{0};

CSearchProgressDialog searchDialog;

CSearchProgressDialog::CSearchProgressDialog(QWidget* parent)
    : ui::Dialog(SearchDialogTemplate(), parent) {}

int CSearchProgressDialog::SetDeviceMode(std::int32_t mode) {
    deviceMode = mode;
    return 0;
}

int CSearchProgressDialog::OnCreate() {
    if (ui::Dialog::OnCreate() == -1) return -1;
    ticks = 0;
    SetTimer(kTimerId, kTimerPeriodMs);
    return 0;
}

bool CSearchProgressDialog::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    progress = GetProgressBar(IDC_SEARCH_PROGRESS);
    if (progress != nullptr) {
        progress->SetRange(0, kLastTick);
        progress->SetPos(0);
        progress->SetStep(1);
    }
    // The previous key is not released here; its search released it when it completed.
    searchKey = nullptr;
    return true;
}

void CSearchProgressDialog::OnTimer(int id) {
    if (id == kTimerId) {
        if (ticks == 0) BeginSearch(0, kSearchSeconds);
        // Nine calls take ticks from 0 to 9, and the tenth closes the window about 10 seconds
        // after it opened. The six-second search began at about 1 second, so it is due at about 7.
        if (ticks >= kLastTick) {
            KillTimer(kTimerId);
            EndDialog(0);
        } else {
            ++ticks;
            if (progress != nullptr) progress->StepIt();
        }
    }
    ui::Dialog::OnTimer(id);
}

int CSearchProgressDialog::BeginSearch(int /*ignored*/, int seconds) {
    modalDeviceCount.store(0);
    const DeviceTypeMask mask = SearchModeMask(deviceMode);
    if (searchKey != nullptr) SearchRelease(searchKey);
    // On failure (no free key) searchKey keeps its value.
    SearchStart(&searchKey, seconds, &CSearchProgressDialog::OnModalSearchDone, mask);
    return 1;
}

int CSearchProgressDialog::OnModalSearchDone(SearchKey* key, std::uint16_t deviceCount,
                                             std::uint16_t /*failureCount*/,
                                             std::int16_t errorFlag) {
    // An error discards the count: 3 devices with errorFlag 1 store 0.
    modalDeviceCount.store(errorFlag != 0 ? 0 : deviceCount);
    return SearchRelease(key);
}
