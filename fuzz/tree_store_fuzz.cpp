// The tree store loader over damaged files: the first input byte picks the
// file version (bit 0: the first version, converted on open), the rest is
// the record region behind a valid header. Whatever the records hold, the
// open must give a tree whose walks end, whose names and data read in
// bounds, and that takes a new node and a delete (the save's check and its
// repair) without a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "em_main.h"
#include "fuzz_scratch.h"
#include "ov_os.h"
#include "ov_path.h"
#include "tree_store.h"

namespace
{

const std::string &folder()
{
    static std::string path = [] {
        const char *tmpl = fuzz_scratch_dir();
        gq_os_init(nullptr);
        em_set_system_path(tmpl);
        return std::string(tmpl);
    }();
    return path;
}

void write_file(const uint8_t *data, size_t size)
{
    bool v1 = size > 0 && (data[0] & 1);
    std::vector<uint8_t> file(v1 ? 12 : 76, 0);
    file[2] = v1 ? 1 : 2;
    file[8] = 5; // the node id counter
    if (size > 1)
        file.insert(file.end(), data + 1, data + size);
    std::string base = folder() + "/fuzz.tree";
    for (const char *side : {".bak", ".old", ".cur", ".tmp"})
        ov_delete_file((base + side).c_str());
    FILE *f = fopen(base.c_str(), "wb");
    if (f == nullptr || fwrite(file.data(), 1, file.size(), f) != file.size())
        abort();
    fclose(f);
}

// Visits every node below id, reading its name and data; aborts when a walk
// does not end.
uint32_t walk(uint32_t tree, uint32_t id, uint32_t *budget)
{
    uint32_t last = 0;
    uint32_t child = 0;
    trm_get_first_child_impl(tree, id, &child);
    while (child != 0) {
        if ((*budget)-- == 0)
            abort();
        char name[TRM_NAME_SIZE];
        uint32_t length = 0;
        trm_get_name_impl(tree, child, name, &length);
        std::vector<char> buffer(256);
        length = static_cast<uint32_t>(buffer.size());
        if (trm_get_data_impl(tree, child, buffer.data(), &length) == GQM_ERR_BUFFER_SMALL) {
            buffer.resize(length);
            trm_get_data_impl(tree, child, buffer.data(), &length);
        }
        walk(tree, child, budget);
        last = child;
        if (trm_get_next_brother_impl(tree, child, &child) != 0)
            abort();
    }
    return last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_file(data, size);
    if (init_tree_manager_module() != 0)
        abort();
    uint32_t tree = 0;
    if (trm_open_tree_impl("fuzz.tree", 0, &tree) == 0) {
        uint32_t budget = 100000;
        uint32_t last = walk(tree, tree, &budget);
        uint32_t id = 0;
        if (trm_create_node_impl(tree, last ? last : tree, "n", 1, "d", 1, &id) != 0)
            abort();
        if (trm_delete_node_impl(tree, last ? last : id) != 0)
            abort();
        budget = 100000;
        walk(tree, tree, &budget);
        trm_close_tree_by_id(tree);
    }
    uninit_tree_manager_module();
    return 0;
}
