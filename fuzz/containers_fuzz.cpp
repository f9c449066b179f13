// Drives the engine containers with operations read from the input and checks
// every answer against the standard library's containers.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "ov_errors.h"
#include "ov_list.h"
#include "ov_map.h"
#include "ov_queue.h"
#include "ov_set.h"

// The condition is evaluated in every build, unlike assert, which matters because the container
// calls under test stand inside it.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            abort();                                                                               \
    } while (0)

// Compares instead of subtracting, as a uintptr_t difference may not fit the int32_t result. The
// order matches operator<, so walks of the engine's set and map can be compared with std::set and
// std::map.
static int32_t compare_words(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

namespace
{

// Reading past the end gives 0, so an operation whose value byte is missing still runs, with value
// 0.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

// Pairs each engine container with a standard one that serves as its model. Every operation must
// change both sides alike, or a later check aborts.
struct Containers {
    LIST a, b;
    SET set;
    MAP map;
    QUEUE queue;
    std::list<uintptr_t> ma, mb;
    std::set<uintptr_t> mset;
    std::map<uintptr_t, uintptr_t> mmap;
    std::deque<uintptr_t> mqueue;

    explicit Containers(uint32_t queue_capacity)
    {
        list_init(&a);
        list_init(&b);
        set_init(&set, compare_words);
        map_init(&map, compare_words);
        CHECK(queue_init(&queue, queue_capacity) == 0);
    }
    ~Containers()
    {
        list_clear(&a);
        list_clear(&b);
        set_clear(&set);
        map_clear(&map);
        queue_uninit(&queue);
    }
};

// Stops at the end position, so n equal to the list's size gives list_end.
LIST_ITERATOR nth(LIST *l, size_t n)
{
    LIST_ITERATOR it = list_begin(l);
    while (n-- && it != list_end(l))
        it = list_next(it);
    return it;
}

void list_ops(Containers &c, uint8_t op, uintptr_t v)
{
    // The range includes the end position: with 3 entries, v = 7 gives 7 % 4 = 3. Inserting there
    // appends, and erasing there must be refused.
    size_t pos = c.ma.empty() ? 0 : v % (c.ma.size() + 1);
    // Starts at 1 so that a pop from an empty list is seen to store 0 rather than leave the
    // variable alone.
    uintptr_t got = 1;
    switch (op) {
    case 0:
        CHECK(list_push(&c.a, v) == 0);
        c.ma.push_back(v);
        break;
    case 1:
        CHECK(list_pop(&c.a, &got) == 0);
        CHECK(got == (c.ma.empty() ? 0 : c.ma.front()));
        if (!c.ma.empty())
            c.ma.pop_front();
        break;
    case 2:
        CHECK(list_insert(&c.a, v, nth(&c.a, pos)) == 0);
        c.ma.insert(std::next(c.ma.begin(), pos), v);
        break;
    case 3:
        CHECK(list_erase(&c.a, nth(&c.a, pos)) == (pos < c.ma.size() ? 0 : OV_ERR_END_POSITION));
        if (pos < c.ma.size())
            c.ma.erase(std::next(c.ma.begin(), pos));
        break;
    case 4:
        CHECK(list_swap(&c.a, &c.b) == 0);
        std::swap(c.ma, c.mb);
        break;
    case 5:
        CHECK(list_push(&c.b, v) == 0);
        c.mb.push_back(v);
        break;
    default:
        // Moves all of b behind a's entries and leaves b empty, as splice does with the models.
        CHECK(list_cat_and_clear(&c.a, &c.b) == 0);
        c.ma.splice(c.ma.end(), c.mb);
        break;
    }
}

void set_ops(Containers &c, uint8_t op, uintptr_t v)
{
    SET_ITERATOR it;
    uintptr_t got = 1;
    // Taken before the operation, because the expected result depends on membership before the
    // change.
    bool present = c.mset.count(v) != 0;
    switch (op) {
    case 0:
        CHECK(set_insert_node(&c.set, v) == (present ? OV_ERR_DUPLICATE : 0));
        c.mset.insert(v);
        break;
    case 1:
        CHECK(set_erase_node(&c.set, v) == (present ? 0 : OV_ERR_NOT_FOUND));
        c.mset.erase(v);
        break;
    case 2:
        set_find_iterator(&c.set, v, &it);
        // A miss must give set_end, and erasing that iterator must then return OV_ERR_END_POSITION
        // without changing the set.
        CHECK((it != set_end(&c.set)) == present);
        CHECK(set_erase_iterator(&c.set, it) == (present ? 0 : OV_ERR_END_POSITION));
        c.mset.erase(v);
        break;
    default:
        // A miss is no error here: the call returns 0 and stores 0, so for the value 0 a hit and a
        // miss look the same.
        CHECK(set_find_node(&c.set, v, &got) == 0);
        CHECK(got == (present ? v : 0));
        break;
    }
}

void map_ops(Containers &c, uint8_t op, uintptr_t v)
{
    // The value follows from the key, 3 giving 22, and is never 0 for the byte-sized keys used
    // here, so a hit always differs from the 0 stored on a miss.
    PAIR pair = {v, v * 7 + 1};
    uintptr_t got = 1;
    auto found = c.mmap.find(v);
    bool present = found != c.mmap.end();
    switch (op) {
    case 0:
        CHECK(map_insert_node(&c.map, &pair) == (present ? OV_ERR_DUPLICATE : 0));
        c.mmap.emplace(pair.key, pair.value);
        break;
    case 1:
        CHECK(map_erase_node(&c.map, v) == (present ? 0 : OV_ERR_NOT_FOUND));
        c.mmap.erase(v);
        break;
    default:
        CHECK(map_find_node(&c.map, v, &got) == 0);
        CHECK(got == (present ? found->second : 0));
        break;
    }
}

void queue_ops(Containers &c, uint8_t op, uintptr_t v)
{
    QUEUE *q = &c.queue;
    uintptr_t got = 1;
    // Read before the operation, which may change the counters. With a difference of 3,
    // queue_push_without_alloc must accept a value while 2 are queued and return OV_ERR_QUEUE_FULL
    // while 3 are.
    uint32_t spare = q->nodes_added - q->nodes_removed;
    switch (op) {
    case 0:
        CHECK(queue_push(q, v) == 0);
        c.mqueue.push_back(v);
        break;
    case 1:
        CHECK(queue_push_without_alloc(q, v) == (c.mqueue.size() < spare ? 0 : OV_ERR_QUEUE_FULL));
        if (c.mqueue.size() < spare)
            c.mqueue.push_back(v);
        break;
    case 2:
    case 3:
        // Both pops must give the same answers, including success with a stored 0 on an empty
        // queue; the model doesn't tell them apart.
        CHECK((op == 2 ? queue_pop(q, &got) : queue_pop_without_dealloc(q, &got)) == 0);
        CHECK(got == (c.mqueue.empty() ? 0 : c.mqueue.front()));
        if (!c.mqueue.empty())
            c.mqueue.pop_front();
        break;
    case 4:
        // From here on the operations leave the model untouched: reserving, recycling and the two
        // checks may not add or drop queued values, which the size check below confirms.
        CHECK(queue_reserved(q, v % 64) == 0);
        break;
    case 5:
        CHECK(queue_recycle(q) == 0);
        break;
    case 6:
        CHECK(queue_check_full(q) == 0);
        break;
    default:
        CHECK(queue_check_empty(q) == 0);
        break;
    }
    CHECK(queue_size(q) == c.mqueue.size());
}

// Compares whole contents once all operations are done. It must come last, since it empties the
// engine's queue to read it while the model keeps its values. Of list b only the size is compared.
void check_all(Containers &c)
{
    std::vector<uintptr_t> got;
    for (LIST_ITERATOR it = list_begin(&c.a); it != list_end(&c.a); it = list_next(it))
        got.push_back(it->data);
    CHECK(got == std::vector<uintptr_t>(c.ma.begin(), c.ma.end()));
    CHECK(list_size(&c.b) == c.mb.size());
    got.clear();
    for (SET_ITERATOR it = set_begin(&c.set); it != set_end(&c.set); it = successor(&c.set, it))
        got.push_back(it->data);
    CHECK(got == std::vector<uintptr_t>(c.mset.begin(), c.mset.end()));
    typedef std::vector<std::pair<uintptr_t, uintptr_t>> pair_list;
    pair_list pairs;
    for (MAP_ITERATOR it = map_begin(&c.map); it != map_end(&c.map); it = map_next(&c.map, it))
        pairs.emplace_back(map_pair(it)->key, map_pair(it)->value);
    CHECK(pairs == pair_list(c.mmap.begin(), c.mmap.end()));
    for (uintptr_t want : c.mqueue) {
        uintptr_t v = 0;
        CHECK(queue_pop(&c.queue, &v) == 0 && v == want);
    }
    CHECK(queue_size(&c.queue) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The allocators are set up once per process and shared by all inputs; the containers
    // themselves are new for each input.
    static bool ready = list_alloctor_init() == 0 && set_alloctor_init() == 0 &&
                        map_alloctor_init() == 0 && queue_alloctor_init() == 0;
    CHECK(ready);
    Input in{data, size};
    // The first byte sets the queue's starting capacity, 0 to 7, so zero capacity is covered too.
    Containers c(in.byte() % 8);
    // Each operation: one byte picks the container and operation, one byte
    // the value (a small range, so that duplicates and hits are common).
    for (int steps = 0; in.more() && steps < 4096; ++steps) {
        // The low two bits pick the container and the higher bits the operation: 22 gives 22 % 4 =
        // 2, the map, and (22 >> 2) % 3 = 2, a lookup.
        uint8_t op = in.byte();
        uintptr_t v = in.byte();
        switch (op % 4) {
        case 0:
            list_ops(c, (op >> 2) % 7, v);
            break;
        case 1:
            set_ops(c, (op >> 2) % 4, v);
            break;
        case 2:
            map_ops(c, (op >> 2) % 3, v);
            break;
        default:
            queue_ops(c, (op >> 2) % 8, v);
            break;
        }
    }
    check_all(c);
    return 0;
}
