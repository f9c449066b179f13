// The range manager: which units each resource supplied, who supplied a
// range, and forgetting ranges and resources.
#include <string>

#include "core_engine_helper.h"
#include "range_manager.h"

namespace
{

// Resources are only keys here: any distinct addresses do.
RESOURCE *res(uintptr_t n)
{
    return reinterpret_cast<RESOURCE *>(n * 16);
}

std::string suppliers(RANGE_MANAGER *manager, RANGE r)
{
    LIST out;
    list_init(&out);
    EXPECT_EQ(get_res_from_range(manager, &r, &out), 0);
    std::string text;
    for (LIST_ITERATOR it = list_begin(&out); it != list_end(&out); it = list_next(it))
        text += std::to_string(it->data / 16);
    list_clear(&out);
    return text;
}

class RangeManager : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_EQ(init_range_manager(&manager_), 0);
        const RANGE a1 = {0, 10}, a2 = {20, 5}, b = {5, 20}, c = {30, 2};
        put_range_record(&manager_, res(1), &a1);
        put_range_record(&manager_, res(1), &a2);
        put_range_record(&manager_, res(2), &b);
        put_range_record(&manager_, res(3), &c);
    }
    void TearDown() override
    {
        unit_range_manager(&manager_);
        CoreTest::TearDown();
    }
    RANGE_MANAGER manager_;
};

} // namespace

TEST_F(RangeManager, TellsWhoSuppliedWhat)
{
    EXPECT_EQ(suppliers(&manager_, RANGE{0, 5}), "1");
    EXPECT_EQ(suppliers(&manager_, RANGE{8, 4}), "12");
    EXPECT_EQ(suppliers(&manager_, RANGE{26, 4}), "");
    const RANGE inside = {20, 5}, across = {8, 4};
    EXPECT_EQ(range_is_all_from_res(&manager_, res(1), &inside), 1);
    EXPECT_EQ(range_is_all_from_res(&manager_, res(1), &across), 0);
    EXPECT_EQ(range_is_all_from_res(&manager_, res(9), &inside), 0);
    RANGE_LIST *list = nullptr;
    get_range_from_res(&manager_, res(1), &list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(range_list_get_total_num(list), 15u);
}

TEST_F(RangeManager, ErasingKeepsTheKeptResourceAndDropsEmptiedOnes)
{
    // Resource 2 keeps what it has outside the range; 3 loses its only range
    // and goes; the kept resource 1 keeps its units even inside the range.
    const RANGE r = {10, 40};
    ASSERT_EQ(range_manager_erase_range(&manager_, &r, res(1)), 0);
    EXPECT_EQ(suppliers(&manager_, RANGE{5, 5}), "12");
    EXPECT_EQ(suppliers(&manager_, RANGE{10, 40}), "1");
    RANGE_LIST *list = nullptr;
    get_range_from_res(&manager_, res(3), &list);
    EXPECT_EQ(list, nullptr);
    get_range_from_res(&manager_, res(1), &list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(range_list_get_total_num(list), 15u);

    ASSERT_EQ(range_manager_erase_resource(&manager_, res(1)), 0);
    EXPECT_EQ(suppliers(&manager_, RANGE{0, 40}), "2");
    EXPECT_EQ(range_manager_erase_resource(&manager_, res(1)), 0);
}
