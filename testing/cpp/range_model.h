// Random operation sequences on range lists checked against a model that is a
// plain set of units, shared by the unit test and the fuzz target. Node
// allocation failures are injected through host slot 12: an operation that
// fails must return the out-of-memory code and leave every list as it was.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ov_host_ops.h"
#include "ov_range.h"

namespace range_model
{

constexpr uint32_t units = 320;
// Indexes are drawn below 320 - 40 = 280 and lengths below 40, so a random range ends at 279 + 39
// = 318 at the latest and stays inside the model.
constexpr uint32_t max_num = 40;
constexpr int list_count = 3;
using unit_set = std::bitset<units>;

// Allocations left before the next one fails; -1 for no limit.
inline int g_alloc_budget = -1;

// With a budget of 2, two allocations succeed and the third fails. The budget then stays at 0, so
// later ones fail as well until it is set again.
inline int take_memory(uint32_t size, void **mem)
{
    *mem = nullptr;
    if (g_alloc_budget == 0)
        return OV_ERR_NO_MEMORY;
    if (g_alloc_budget > 0)
        --g_alloc_budget;
    *mem = std::malloc(size);
    return *mem ? 0 : OV_ERR_NO_MEMORY;
}

// Fills host slot 12 with the failing allocator; the caller empties the table
// (ov_host_reset) when done.
inline void install_allocator()
{
    set_customed_interface(OV_HOST_TAKE_MEMORY, reinterpret_cast<ov_host_fn>(take_memory));
}

inline unit_set units_of(const RANGE &r)
{
    unit_set s;
    // The end is computed in 64 bits so that it cannot wrap round; units from 320 on are left out.
    for (uint64_t u = r.index; u < static_cast<uint64_t>(r.index) + r.num && u < units; ++u)
        s.set(u);
    return s;
}

// "" when list is canonical, its links agree and it holds exactly model.
inline std::string check_list(const RANGE_LIST &list, const unit_set &model)
{
    unit_set seen;
    uint32_t count = 0;
    const RANGE_LIST_NODE *prev = nullptr;
    for (const RANGE_LIST_NODE *n = list.head; n; prev = n, n = n->next) {
        if (n->prev != prev)
            return "broken prev link";
        if (n->range.num == 0)
            return "empty node";
        // Nodes that merely touch are an error too: 5 units from 10 end at 15, so the next node
        // must start at 16 or later.
        if (prev && static_cast<uint64_t>(prev->range.index) + prev->range.num >= n->range.index)
            return "nodes overlap or touch";
        seen |= units_of(n->range);
        if (++count > units)
            return "runaway list";
    }
    // After the loop prev is the last node, or null for an empty list, which is what tail must be.
    if (list.tail != prev)
        return "wrong tail";
    if (count != list.node_count)
        return "wrong node count";
    if (seen != model)
        return "units differ from the model";
    return "";
}

// Model answers for the queries.
inline bool all_in(const unit_set &s, const RANGE &r)
{
    // An empty range has no unit outside s, so without the test of num it would count as
    // contained.
    return r.num > 0 && (units_of(r) & ~s).none();
}

inline int head_relevant(const unit_set &s, const RANGE &r)
{
    if (r.num == 0)
        return 0;
    if (!s.test(r.index))
        return 2;
    uint32_t end = r.index;
    while (end < units && s.test(end))
        ++end;
    return end <= r.index + r.num ? 1 : 0;
}

// The first unbroken run shared by s and r, cut to r: with 10 to 14 and 20 to 24 held, {12, 10}
// gives {12, 3}. {0, 0} means that nothing is shared.
inline RANGE first_overlap(const unit_set &s, const RANGE &r)
{
    unit_set in = s & units_of(r);
    for (uint32_t u = r.index; u < r.index + r.num; ++u) {
        if (in.test(u)) {
            uint32_t end = u;
            while (end < r.index + r.num && in.test(end))
                ++end;
            return RANGE{u, end - u};
        }
    }
    return RANGE{0, 0};
}

// Applies each drawn operation to a real list and to its model, then compares them. Source
// supplies done() and next(bound), whose values must lie below bound because they serve as array
// indexes and node counts. The source is held by reference and must outlive the driver.
template <typename Source> class driver
{
  public:
    explicit driver(Source &src) : src_(src)
    {
        for (RANGE_LIST &l : lists_)
            range_list_init(&l);
    }
    ~driver()
    {
        g_alloc_budget = -1;
        for (RANGE_LIST &l : lists_)
            range_list_clear(&l);
    }

    // Runs up to steps operations; "" when all agreed with the model.
    std::string run(int steps)
    {
        // A source that runs out ends the run early, which counts as agreement.
        for (int i = 0; i < steps && !src_.done(); ++i) {
            std::string err = step();
            if (!err.empty())
                return "step " + std::to_string(i) + ": " + err;
        }
        return "";
    }

  private:
    uint32_t pick(uint32_t bound) { return src_.next(bound); }

    RANGE random_range()
    {
        uint32_t index = pick(units - max_num);
        // A first draw of 0 forces an empty range, and the second draw may give 0 as well, so
        // empty input is covered for all operations that take a range.
        return RANGE{index, pick(8) == 0 ? 0 : pick(max_num)};
    }

    // A start node that does not lie after the place where a range starting
    // at index belongs: any node up to the first one that reaches index.
    RANGE_LIST_NODE *random_start(const RANGE_LIST &list, uint32_t index, bool touching)
    {
        uint32_t candidates = 0;
        for (RANGE_LIST_NODE *n = list.head; n; n = n->next) {
            ++candidates;
            uint64_t end = static_cast<uint64_t>(n->range.index) + n->range.num;
            // Adding must also merge with a node that ends exactly at index, so the search may not
            // pass it: node {10, 5} stops the search for index 15 when adding, but not when
            // deleting.
            if (touching ? end >= index : end > index)
                break;
        }
        // 0 stands for a null start node and k for the k-th node, so 1 is the head. An empty list
        // leaves only 0.
        uint32_t choice = pick(candidates + 1);
        RANGE_LIST_NODE *n = list.head;
        for (uint32_t k = 1; k < choice; ++k)
            n = n->next;
        return choice == 0 ? nullptr : n;
    }

    std::string step()
    {
        // Drawn independently, so the same list may be both operand and result.
        int a = static_cast<int>(pick(list_count));
        int b = static_cast<int>(pick(list_count));
        int c = static_cast<int>(pick(list_count));
        uint32_t op = pick(10);
        if (op == 9)
            return query(a, b);
        bool inject = pick(4) == 0;
        g_alloc_budget = inject ? static_cast<int>(pick(4)) : -1;
        unit_set before[list_count];
        // All models are saved, since the result may go to a (most operations), b (op 4) or c (op
        // 6).
        for (int i = 0; i < list_count; ++i)
            before[i] = model_[i];
        RANGE r = random_range();
        int ret = 0;
        switch (op) {
        case 0:
            ret = range_list_add_range(&lists_[a], &r, random_start(lists_[a], r.index, true),
                                       nullptr);
            model_[a] |= units_of(r);
            break;
        case 1:
            ret = range_list_delete_range(&lists_[a], &r, random_start(lists_[a], r.index, false),
                                          nullptr);
            model_[a] &= ~units_of(r);
            break;
        case 2:
            ret = range_list_add_range_list(&lists_[a], &lists_[b]);
            model_[a] |= model_[b];
            break;
        case 3:
            ret = range_list_delete_range_list(&lists_[a], &lists_[b]);
            model_[a] &= ~model_[b];
            break;
        case 4:
            ret = range_list_cp_range_list(&lists_[a], &lists_[b]);
            model_[b] = model_[a];
            break;
        case 5:
            ret = range_list_adjust(&lists_[a], &lists_[b]);
            if (model_[a].any() && model_[b].any()) // an empty mask changes nothing
                model_[a] &= model_[b];
            break;
        case 6:
            ret = get_range_list_overlap_list(&lists_[a], &lists_[b], &lists_[c]);
            model_[c] = model_[a] & model_[b];
            break;
        case 7:
            ret = range_list_clear(&lists_[a]);
            model_[a].reset();
            break;
        case 8:
            if (lists_[a].head) {
                RANGE_LIST_NODE *n = lists_[a].head;
                for (uint32_t k = pick(lists_[a].node_count); k > 0; --k)
                    n = n->next;
                // The range is read before the erase, after which n must be taken as gone.
                model_[a] &= ~units_of(n->range);
                ret = range_list_erase(&lists_[a], n);
            }
            break;
        }
        g_alloc_budget = -1;
        // Running out of memory is accepted only under an injected limit. The models then go back
        // to their saved state, so the check below shows whether the failed operation left the
        // lists alone. A limit that was not reached gives 0 and is checked as a normal success.
        if (ret == OV_ERR_NO_MEMORY && inject) {
            for (int i = 0; i < list_count; ++i)
                model_[i] = before[i];
        } else if (ret != 0) {
            return "op " + std::to_string(op) + " returned " + std::to_string(ret);
        }
        for (int i = 0; i < list_count; ++i) {
            std::string err = check_list(lists_[i], model_[i]);
            if (!err.empty())
                return "op " + std::to_string(op) + ", list " + std::to_string(i) + ": " + err;
        }
        return "";
    }

    // Puts one random range and a second list to the read-only calls and names the first whose
    // answer differs from the expected one.
    std::string query(int a, int b)
    {
        const RANGE_LIST &l = lists_[a];
        const unit_set &s = model_[a];
        RANGE r = random_range();
        bool include = false;
        for (const RANGE_LIST_NODE *n = l.head; n; n = n->next)
            include = include || all_in(units_of(n->range), r);
        if (range_list_is_include(&l, &r) != (include ? 1 : 0))
            return "is_include";
        // Asking for one node that holds r and asking for all its units must agree: nodes never
        // touch, so an unbroken run of units lies in a single node.
        if (range_list_is_include(&l, &r) != (all_in(s, r) ? 1 : 0))
            return "is_include against units";
        if (range_list_is_relevant(&l, &r) != (r.num > 0 && (s & units_of(r)).any() ? 1 : 0))
            return "is_relevant";
        if (range_list_is_head_relevant(&l, &r) != head_relevant(s, r))
            return "is_head_relevant";
        RANGE got;
        range_list_get_first_overlap_range(&got, &l, &r);
        RANGE want = first_overlap(s, r);
        if (got.index != want.index || got.num != want.num)
            return "get_first_overlap_range";
        // Starts as true, so an empty second list counts as contained in any list.
        bool contained = true;
        for (const RANGE_LIST_NODE *n = lists_[b].head; n; n = n->next)
            contained = contained && all_in(s, n->range);
        if (range_list_is_contained(&l, &lists_[b]) != (contained ? 1 : 0) ||
            range_list_is_contained2(&l, &lists_[b]) != (contained ? 1 : 0))
            return "is_contained";
        if (range_list_get_total_num(&l) != s.count())
            return "total_num";
        RANGE_LIST_NODE *node = nullptr;
        uint32_t max = range_list_get_max_node(&l, &node);
        // The node may be null only for an empty list; otherwise the returned length must be its
        // own.
        if ((node == nullptr) != (l.head == nullptr) || (node && node->range.num != max))
            return "max_node";
        bool past = false;
        for (const RANGE_LIST_NODE *n = l.head; n; n = n->next) {
            // past turns true at the reported node itself, so an equally long node is wrong before
            // it but allowed after it: of lengths 3, 7, 7 only the first 7 is accepted.
            past = past || n == node;
            if (n->range.num > max || (!past && n->range.num == max))
                return "max_node is not the first largest";
        }
        range_list_get_lasted_node(&l, r.index, &node);
        // The expected node is the first that starts at or after r.index, or null when there is
        // none, so each node before it must start below r.index.
        for (const RANGE_LIST_NODE *n = l.head; n != node; n = n->next) {
            if (n->range.index >= r.index)
                return "lasted_node";
        }
        if (node && node->range.index < r.index)
            return "lasted_node below index";
        return "";
    }

    Source &src_;
    RANGE_LIST lists_[list_count];
    // Between steps model_[i] holds exactly the units of lists_[i].
    unit_set model_[list_count];
};

} // namespace range_model
