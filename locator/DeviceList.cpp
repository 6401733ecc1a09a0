/*
 * Keeps the device records in a vector of owning pointers, so a record that is erased, or popped
 * without being taken, is destroyed at once.
 */
#include "locator/DeviceList.h"

#include <utility>

CDeviceList::~CDeviceList() {
    DeleteAll();
}

int CDeviceList::AddRecord(std::unique_ptr<CServerProp> record) {
    int index = GetCount();
    records_.push_back(std::move(record));
    return index;
}

CServerProp* CDeviceList::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return records_[static_cast<std::size_t>(index)].get();
}

void CDeviceList::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return;
    records_.erase(records_.begin() + index);
}

std::unique_ptr<CServerProp> CDeviceList::PopLast() {
    if (records_.empty()) return nullptr;
    // The move leaves a null slot for pop_back to drop, so the record lives on with the caller.
    std::unique_ptr<CServerProp> last = std::move(records_.back());
    records_.pop_back();
    return last;
}

void CDeviceList::DeleteAll() {
    while (!records_.empty()) PopLast();
}
