// The values of the control's SearchDeviceMode property and the device type masks they give.
#pragma once

#include <cstdint>

#include "discovery/Search/SearchTypes.h"

enum SearchMode : std::int32_t {
    SEARCH_MODE_CAMERA = 0,
    SEARCH_MODE_ALL = 1,
    SEARCH_MODE_NVR = 2,
    SEARCH_MODE_CAMERA_NVR = 3,
    SEARCH_MODE_DVR = 4,
};

// Which results GetIPAdd, GetNetMask and GetMAC read.
enum ResultSource : std::int32_t {
    RESULT_SOURCE_MODAL = 0,
    RESULT_SOURCE_SERVICE = 1,
};

// The mask a search runs with; any value outside the table gives 0 (no filter).
constexpr DeviceTypeMask SearchModeMask(std::int32_t mode) {
    switch (mode) {
        case SEARCH_MODE_CAMERA:
            return DEVICE_TYPE_CAMERA;
        case SEARCH_MODE_ALL:
            return DEVICE_TYPE_CAMERA | DEVICE_TYPE_DVR | DEVICE_TYPE_NVR;
        case SEARCH_MODE_NVR:
            return DEVICE_TYPE_NVR;
        case SEARCH_MODE_CAMERA_NVR:
            return DEVICE_TYPE_CAMERA | DEVICE_TYPE_NVR;
        case SEARCH_MODE_DVR:
            return DEVICE_TYPE_DVR;
        default:
            return 0;
    }
}
