// Range-list operations chosen by the input, each checked against a plain set
// of units, with node allocation failures injected.
#include <cstdint>
#include <cstdlib>

#include "../testing/cpp/range_model.h"

namespace
{

struct byte_source {
    const uint8_t *data;
    size_t size;
    size_t pos;
    uint32_t next(uint32_t bound)
    {
        if (bound == 0)
            return 0;
        uint32_t v = 0;
        // Two bytes cover every bound the driver asks for (at most 320).
        for (int i = 0; i < 2 && pos < size; ++i)
            v = (v << 8) | data[pos++];
        return v % bound;
    }
    bool done() const { return pos >= size; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        init_range_module();
        range_model::install_allocator();
        return true;
    }();
    (void)started;
    byte_source src{data, size, 0};
    range_model::driver<byte_source> d(src);
    if (!d.run(1 << 20).empty())
        std::abort();
    return 0;
}
