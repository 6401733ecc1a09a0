// The modal search window: a one-second timer starts a six-second engine search on its first
// tick, steps the bar on the next nine and closes the window on the tenth.
#pragma once

#include <atomic>
#include <cstdint>

#include "discovery/Search/Search.h"
#include "discovery/SearchObject.h"
#include "platform/ui/dialog.h"

class CSearchProgressDialog : public ui::Dialog {
  public:
    static constexpr int kTimerId = 0;
    static constexpr unsigned kTimerPeriodMs = 1000;
    static constexpr int kSearchSeconds = 6;
    static constexpr int kLastTick = 9;

    explicit CSearchProgressDialog(QWidget* parent = nullptr);

    // The mode of the next search; returns 0.
    int SetDeviceMode(std::int32_t mode);
    // Starts the engine search for `seconds` with the mask of deviceMode; returns 1.
    int BeginSearch(int ignored, int seconds);
    // The completion of the modal search, on the engine's worker thread.
    static int OnModalSearchDone(SearchKey* key, std::uint16_t deviceCount,
                                 std::uint16_t failureCount, std::int16_t errorFlag);

    std::int32_t DeviceMode() const { return deviceMode; }
    int Ticks() const { return ticks; }
    ui::ProgressBar* Progress() const { return progress; }

    // The key of the last modal search; the control's modal getters read through it.
    SearchKey* searchKey = nullptr;

  protected:
    int OnCreate() override;
    bool OnInitDialog() override;
    void DoDataExchange() override {}
    void OnTimer(int id) override;

  private:
    CSearchObject searchObject;
    std::int32_t deviceMode = 0;
    ui::ProgressBar* progress = nullptr;
    int ticks = 0;
};

// Device count of the last modal search, written by the worker thread.
extern std::atomic<std::int32_t> modalDeviceCount;

// The one dialog of the process, made when the library loads.
extern CSearchProgressDialog searchDialog;
