// The range switch over torrents written by the test: the conversions at
// file and piece edges, files of size 0, and the split of byte ranges into
// per-file reads.
#include <gtest/gtest.h>

#include "bt_range_switch.h"
#include "bt_torrent_helper.h"
#include "core_engine_helper.h"
#include "file_engine_helper.h"

namespace
{

// Each test builds a small torrent whose unit positions can be worked out by hand and compares the
// range functions' answers with those numbers. A test passes its file sizes to open, which writes
// and parses the torrent and then fills rs_, the table the conversion calls read. SetUp and
// TearDown bracket this with the modules and the temporary directory. Since open overwrites
// parser_ and rs_, which TearDown releases once, it is meant for one call per test. The download
// info test skips open and works on range lists alone.
class RangeSwitchTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        // The base fixture comes up first and goes down last; the modules in between are shut down
        // in the reverse of this order.
        CoreTest::SetUp();
        dir_ = make_temp_dir();
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
        ASSERT_EQ(brs_init_module(), 0);
    }
    void TearDown() override
    {
        // A test that never calls open, or that fails early in it, leaves these pointers null, so
        // each is checked before release. The table goes before the parser it was built from, and
        // both before the modules are shut down.
        if (rs_.files != nullptr)
            brs_uninit_struct(&rs_);
        if (parser_ != nullptr)
            free_test_torrent(parser_);
        brs_uninit_module();
        uninit_tp_module();
        uninit_bc_slabs();
        remove_dir(dir_);
        CoreTest::TearDown();
    }
    // The selected vector holds file indexes, so {1} picks the second file; left out, it passes a
    // count of 0. The function returns void because the ASSERT macros need that.
    void open(const std::vector<TEST_TORRENT_FILE> &files, std::vector<uint32_t> selected = {})
    {
        TEST_TORRENT t = write_test_torrent(dir_, "t", files, 16384, 1);
        parser_ = parse_test_torrent(t, selected);
        ASSERT_NE(parser_, nullptr);
        ASSERT_EQ(
            brs_init_struct(&rs_, parser_, selected.data(), static_cast<uint32_t>(selected.size())),
            0);
    }

    std::string dir_;
    TORRENT_PARSER *parser_ = nullptr;
    // Value-initialised so that files starts as null, which TearDown takes to mean there is
    // nothing to release.
    BT_RANGE_SWITCH rs_{};
};

TEST_F(RangeSwitchTest, TableOfTwoFilesAndConversionsAtTheirEdges)
{
    // Units are 16384 bytes and start afresh at each file. File a fills 10000 bytes of unit 0,
    // leaving 6384 of padding; b takes units 1 and 2, leaving 32768 - 20000 = 12768. Pieces ignore
    // file edges, so piece 1 is simply the remainder of the 30000 bytes.
    open({{"a", 10000}, {"b", 20000}}, {1});
    EXPECT_EQ(rs_.files[0].padding_start, 0u);
    EXPECT_EQ(rs_.files[1].padding_start, 1u);
    EXPECT_EQ(rs_.files[0].unit_count, 1u);
    EXPECT_EQ(rs_.files[1].unit_count, 2u);
    EXPECT_EQ(rs_.files[0].padding_bytes, 6384u);
    EXPECT_EQ(rs_.files[1].padding_bytes, 12768u);
    EXPECT_EQ(rs_.files[0].selected, 0u);
    EXPECT_EQ(rs_.files[1].selected, 1u);
    EXPECT_EQ(brs_get_piece_num(&rs_), 2u);
    EXPECT_EQ(brs_get_piece_length(&rs_, 1), 30000u - 16384u);

    struct PaddingToBt {
        RANGE padding;
        int ret;
        BT_RANGE bt;
    };
    // Padding bytes never count in the result: unit 2 begins at 10000 + 16384 = 26384 and ends
    // with the torrent, giving 3616 bytes. Units 2 and 3 are refused because only 0 to 2 exist,
    // and an empty range is refused too.
    const PaddingToBt to_bt[] = {
        {{0, 3}, 0, {0, 30000}},        {{1, 1}, 0, {10000, 16384}}, {{1, 2}, 0, {10000, 20000}},
        {{2, 1}, 0, {26384, 3616}},     {{0, 1}, 0, {0, 10000}},     {{2, 2}, BT_ERR_BAD_RANGE, {}},
        {{0, 0}, BT_ERR_BAD_RANGE, {}},
    };
    for (const PaddingToBt &c : to_bt) {
        BT_RANGE out{};
        SCOPED_TRACE(testing::Message() << c.padding.index << "+" << c.padding.num);
        EXPECT_EQ(brs_padding_range_to_bt_range(&rs_, &c.padding, &out), c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(out.pos, c.bt.pos);
            EXPECT_EQ(out.length, c.bt.length);
        }
    }

    // One byte range is converted twice: whole counts only units it covers completely, touched
    // counts units it shares at least one byte with.
    struct BtToPadding {
        BT_RANGE bt;
        int whole_ret;
        RANGE whole;
        int touched_ret;
        RANGE touched;
    };
    // Bytes 5000 to 29999 miss the start of unit 0, so whole begins at unit 1 while touched begins
    // at 0. In the last row, position plus length wraps round to 1 in 64 bits, yet the range must
    // still be reported as past the end.
    const BtToPadding to_padding[] = {
        {{0, 30000}, 0, {0, 3}, 0, {0, 3}},
        {{5000, 25000}, 0, {1, 2}, 0, {0, 3}},
        {{0, 5000}, BT_ERR_NO_WHOLE_UNIT, {}, 0, {0, 1}},
        {{0, 10000}, 0, {0, 1}, 0, {0, 1}},               // a file's short last unit counts whole
        {{9999, 2}, BT_ERR_NO_WHOLE_UNIT, {}, 0, {0, 2}}, // across the file edge
        {{10000, 16384}, 0, {1, 1}, 0, {1, 1}},
        {{0, 0}, BT_ERR_NO_WHOLE_UNIT, {}, BT_ERR_NO_WHOLE_UNIT, {}},
        {{29999, 2}, BT_ERR_PAST_END, {}, BT_ERR_PAST_END, {}},
        {{~0ull, 2}, BT_ERR_PAST_END, {}, BT_ERR_PAST_END, {}},
    };
    for (const BtToPadding &c : to_padding) {
        SCOPED_TRACE(testing::Message() << c.bt.pos << "+" << c.bt.length);
        // Starts at values no row expects, so a first call that returned 0 without writing its
        // result would fail the comparison.
        RANGE out{9, 9};
        EXPECT_EQ(brs_bt_range_to_padding_range(&rs_, &c.bt, &out), c.whole_ret);
        if (c.whole_ret == 0) {
            EXPECT_EQ(out.index, c.whole.index);
            EXPECT_EQ(out.num, c.whole.num);
        }
        EXPECT_EQ(brs_bt_range_to_extra_padding_range(&rs_, &c.bt, &out), c.touched_ret);
        if (c.touched_ret == 0) {
            EXPECT_EQ(out.index, c.touched.index);
            EXPECT_EQ(out.num, c.touched.num);
        }
    }

    // One file's units and the padding space.
    uint32_t file = 9;
    RANGE out;
    const RANGE in_b{1, 2};
    ASSERT_EQ(brs_padding_range_to_sub_file_range(&rs_, &in_b, &file, &out), 0);
    EXPECT_EQ(file, 1u);
    EXPECT_EQ(out.index, 0u);
    EXPECT_EQ(out.num, 2u);
    // Unit 0 belongs to a and unit 1 to b, so no single file can hold this range.
    const RANGE across{0, 2};
    EXPECT_EQ(brs_padding_range_to_sub_file_range(&rs_, &across, &file, &out), BT_ERR_BAD_RANGE);
    // Read first as a range inside b, where unit 1 is padding unit 2, and further down as a
    // padding range, where it means b's first unit.
    const RANGE second_unit{1, 1};
    ASSERT_EQ(brs_file_range_to_padding_range(&rs_, 1, &second_unit, &out), 0);
    EXPECT_EQ(out.index, 2u);
    const RANGE before_b{0, 1};
    EXPECT_EQ(brs_padding_range_to_file_range(&rs_, 1, &before_b, &out), BT_ERR_BAD_RANGE);
    EXPECT_EQ(brs_file_range_to_padding_range(&rs_, 2, &second_unit, &out), BT_ERR_BAD_RANGE);

    // Pieces touched by padding units, and each piece's touched units.
    uint32_t first = 9;
    uint32_t last = 9;
    // Padding unit 1 spans bytes 10000 to 26383 and so crosses the piece edge at 16384. That is
    // why it touches both pieces, and why both pieces list it below.
    ASSERT_EQ(brs_range_to_extra_piece(&rs_, &second_unit, &first, &last), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 1u);
    ASSERT_EQ(brs_piece_to_extra_padding_range(&rs_, 0, &out), 0);
    EXPECT_EQ(out.index, 0u);
    EXPECT_EQ(out.num, 2u);
    ASSERT_EQ(brs_piece_to_extra_padding_range(&rs_, 1, &out), 0);
    EXPECT_EQ(out.index, 1u);
    EXPECT_EQ(out.num, 2u);
    EXPECT_EQ(brs_piece_to_extra_padding_range(&rs_, 2, &out), BT_ERR_BAD_RANGE);
}

TEST_F(RangeSwitchTest, EmptyFilesTakeNoUnitAndReadsSkipThem)
{
    // The units are 0 for a, none for the empty file, 1 to 3 for c and 4 for d. The empty file
    // shares its padding_start with c, so a start value alone does not identify a file.
    open({{"a", 10000}, {"empty", 0}, {"c", 40000}, {"d", 1000}});
    EXPECT_EQ(rs_.files[1].padding_start, 1u);
    EXPECT_EQ(rs_.files[1].unit_count, 0u);
    EXPECT_EQ(rs_.files[2].padding_start, 1u);
    EXPECT_EQ(rs_.files[3].padding_start, 4u);

    // Pieces of the file at offset 10000 of 40000 bytes.
    uint32_t first = 9;
    uint32_t last = 9;
    ASSERT_EQ(brs_get_piece_range_from_file_index(&rs_, 2, &first, &last), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 3u);
    // Inner pieces lie wholly within the file. File c covers bytes 10000 to 49999, so pieces 0 and
    // 3 are shared with its neighbours and only 1 and 2 remain. Piece 3 starts at 49152, inside c,
    // so d has no inner piece either.
    ASSERT_EQ(brs_get_inner_piece_range_from_file_index(&rs_, 2, &first, &last), 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(brs_get_piece_range_from_file_index(&rs_, 1, &first, &last), BT_ERR_NO_PIECE);
    EXPECT_EQ(brs_get_inner_piece_range_from_file_index(&rs_, 0, &first, &last), BT_ERR_NO_PIECE);
    // The last file ends the torrent and so closes its short last piece.
    ASSERT_EQ(brs_get_inner_piece_range_from_file_index(&rs_, 3, &first, &last), BT_ERR_NO_PIECE);

    // A read across the empty file: one part in "a", one in "c".
    LIST infos;
    list_init(&infos);
    // Bytes 5000 to 14999 give the last 5000 bytes of a and the first 5000 of c. The wanted fields
    // describe those bytes, while read_length grows to whole units, cut at the end of the file.
    const BT_RANGE bt{5000, 10000};
    ASSERT_EQ(brs_bt_range_to_read_range_info_list(&rs_, &bt, &infos), 0);
    ASSERT_EQ(list_size(&infos), 2u);
    auto *a = reinterpret_cast<BRS_READ_RANGE_INFO *>(list_begin(&infos)->data);
    auto *c = reinterpret_cast<BRS_READ_RANGE_INFO *>(list_next(list_begin(&infos))->data);
    EXPECT_EQ(a->file_index, 0u);
    EXPECT_EQ(a->file_offset, 5000u);
    EXPECT_EQ(a->wanted_length, 5000u);
    EXPECT_EQ(a->read_length, 10000u); // the file's short last unit
    EXPECT_EQ(c->file_index, 2u);
    EXPECT_EQ(c->file_offset, 0u);
    EXPECT_EQ(c->wanted_length, 5000u);
    EXPECT_EQ(c->start_unit, 0u);
    EXPECT_EQ(c->unit_count, 1u);
    EXPECT_EQ(c->read_length, 16384u);
    brs_release_read_range_info_list(&infos);
    // The torrent is 51000 bytes long, so this range runs one byte over.
    const BT_RANGE past{50000, 1001};
    EXPECT_EQ(brs_bt_range_to_read_range_info_list(&rs_, &past, &infos), BT_ERR_PAST_END);

    // A padding range cut at file boundaries.
    const RANGE all{0, 5};
    ASSERT_EQ(brs_get_padding_range_file_index_list(&rs_, &all, &infos), 0);
    ASSERT_EQ(list_size(&infos), 3u);
    // The parts are copied out by value so that the checks can run after the list has been
    // released.
    std::vector<std::pair<uint32_t, RANGE>> parts;
    for (LIST_ITERATOR it = list_begin(&infos); it != list_end(&infos); it = list_next(it)) {
        auto *part = reinterpret_cast<BRS_PADDING_FILE_PART *>(it->data);
        parts.push_back({part->file_index, part->range});
    }
    brs_release_padding_range_file_index_list(&infos);
    EXPECT_EQ(parts[0].first, 0u);
    EXPECT_EQ(parts[1].first, 2u);
    EXPECT_EQ(parts[1].second.index, 1u);
    EXPECT_EQ(parts[1].second.num, 3u);
    EXPECT_EQ(parts[2].first, 3u);
    const RANGE too_long{0, 6};
    EXPECT_EQ(brs_get_padding_range_file_index_list(&rs_, &too_long, &infos), BT_ERR_BAD_RANGE);

    BT_RANGE exact;
    ASSERT_EQ(brs_sub_file_exact_range_to_bt_range(&rs_, 2, 100, 50, &exact), 0);
    EXPECT_EQ(exact.pos, 10100u);
    // The limit is the end of the file, not of the torrent: 39990 + 11 is one byte beyond c's
    // 40000, although d's bytes follow.
    EXPECT_EQ(brs_sub_file_exact_range_to_bt_range(&rs_, 2, 39990, 11, &exact), BT_ERR_PAST_END);
    EXPECT_EQ(brs_sub_file_exact_range_to_bt_range(&rs_, 4, 0, 1, &exact), TP_ERR_BAD_FILE_INDEX);
}

TEST_F(RangeSwitchTest, DownloadInfoKeepsReceivedUnitsThatAreNeeded)
{
    BT_RANGE_DOWNLOAD_INFO info;
    brdi_init_stuct(&info);
    const RANGE received{0, 10};
    const RANGE needed{4, 10};
    brdi_add_recved_range(&info, &received);
    // Units 4 to 9 of the needed range have been received and 10 to 13 have not; a range held only
    // in part gives 0.
    EXPECT_EQ(brdi_is_padding_range_resv(&info, &needed), 0);
    brdi_adjust_resv_range_list(&info); // nothing needed: nothing kept
    EXPECT_EQ(range_list_size(brdi_get_recved_range_list(&info)), 0u);
    // The adjustment above emptied the received list, so the range has to be added again. With
    // units 4 to 13 needed, the overlap with 0 to 9 is 4 to 9, hence a total of 6.
    brdi_add_recved_range(&info, &received);
    brdi_add_cur_need_download_range_list(&info, &needed);
    brdi_adjust_resv_range_list(&info);
    EXPECT_EQ(range_list_get_total_num(brdi_get_recved_range_list(&info)), 6u);
    brdi_uninit_stuct(&info);
}

} // namespace
