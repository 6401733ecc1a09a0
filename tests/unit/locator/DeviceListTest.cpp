/*
 * Checks index handling and record ownership in CDeviceList. Fill adds records numbered through
 * httpPort, and Ports reads those numbers back in list order, so a test can see which records
 * remain and where. Each record also bumps a shared counter when destroyed, which tells removal
 * from hand-over.
 */
#include <gtest/gtest.h>

#include <memory>

#include "locator/DeviceList.h"

namespace {

// A record that counts its destructions, to see which records the list destroys.
struct CountedProp : CServerProp {
    explicit CountedProp(int id, int* destroyed) : destroyed_(destroyed) { httpPort = id; }
    // Overrides a virtual base destructor, so deleting through a CServerProp pointer still counts.
    ~CountedProp() override { ++*destroyed_; }
    int* destroyed_;
};

class DeviceListTest : public ::testing::Test {
  protected:
    void Fill(int n) {
        for (int i = 0; i < n; ++i) list.AddRecord(std::make_unique<CountedProp>(i, &destroyed));
    }
    std::vector<int> Ports() const {
        std::vector<int> ports;
        for (int i = 0; i < list.GetCount(); ++i) ports.push_back(list[i]->httpPort);
        return ports;
    }
    // Must stay declared before list: members are destroyed in reverse order, and records still
    // held then write to this counter.
    int destroyed = 0;
    CDeviceList list;
};

TEST_F(DeviceListTest, AddRecordReturnsTheNewIndex) {
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.AddRecord(std::make_unique<CountedProp>(0, &destroyed)), 0);
    Fill(2);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.AddRecord(std::make_unique<CountedProp>(3, &destroyed)), 3);
    EXPECT_EQ(list.GetCount(), 4);
    // Fill numbers from 0 on each call, hence the second 0.
    EXPECT_EQ(Ports(), (std::vector<int>{0, 0, 1, 3}));
}

TEST_F(DeviceListTest, OutOfRangeIndicesGiveNullAndChangeNothing) {
    Fill(2);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(2), nullptr);
    list.RemoveAt(-1);
    list.RemoveAt(2);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(DeviceListTest, RemoveAtMovesLaterRecordsDownAndDestroysTheRemoved) {
    Fill(4);
    CServerProp* third = list[2];
    list.RemoveAt(1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Ports(), (std::vector<int>{0, 2, 3}));
    // The same pointer at a lower index shows that the record itself was kept, not copied.
    EXPECT_EQ(list[1], third);
    // Index 2 is now the last record, port 3, so nothing has to move down.
    list.RemoveAt(2);
    EXPECT_EQ(Ports(), (std::vector<int>{0, 2}));
    EXPECT_EQ(destroyed, 2);
}

TEST_F(DeviceListTest, PopLastHandsTheRecordToTheCaller) {
    EXPECT_EQ(list.PopLast(), nullptr);
    EXPECT_EQ(list.GetCount(), 0);

    Fill(2);
    std::unique_ptr<CServerProp> last = list.PopLast();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->httpPort, 1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(destroyed, 0);
    last.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(DeviceListTest, DeleteAllDestroysEveryRecord) {
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0);
    Fill(3);
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(destroyed, 3);
    // Indices restart at 0 after emptying.
    EXPECT_EQ(list.AddRecord(std::make_unique<CountedProp>(9, &destroyed)), 0);
}

TEST(DeviceListOwnership, DestructorDestroysHeldRecords) {
    int destroyed = 0;
    {
        CDeviceList list;
        for (int i = 0; i < 3; ++i) list.AddRecord(std::make_unique<CountedProp>(i, &destroyed));
    }
    // Read after the inner scope has ended the list, while the counter is still alive.
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
