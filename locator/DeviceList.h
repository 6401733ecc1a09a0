#pragma once

#include <memory>
#include <vector>

#include "locator/ServerProp.h"

// The control's ordered list of device records; it owns the records it holds.
class CDeviceList {
  public:
    CDeviceList() = default;
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;
    virtual ~CDeviceList();

    int GetCount() const { return static_cast<int>(records_.size()); }

    // Appends the record and returns its index (the count before the append).
    int AddRecord(std::unique_ptr<CServerProp> record);

    // The record at `index`, or null when the index is out of range.
    CServerProp* GetAt(int index) const;
    CServerProp* operator[](int index) const { return GetAt(index); }

    // Removes the record at `index`, moves the later ones down and destroys it; an index out of
    // range changes nothing.
    void RemoveAt(int index);

    // Removes the last record and hands it to the caller; null when the list is empty.
    std::unique_ptr<CServerProp> PopLast();

    // Destroys every record.
    void DeleteAll();

  private:
    std::vector<std::unique_ptr<CServerProp>> records_;
};
