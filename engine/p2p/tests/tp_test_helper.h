// The engine and both torrent parser instances started for a test.
#pragma once

#include <gtest/gtest.h>

#include "ov_os.h"
#include "torrent_parser.h"

class TorrentParserModules : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(init_bc_slabs(), 0);
        ASSERT_EQ(init_tp_module(), 0);
        ASSERT_EQ(em_init_tp_module(), 0);
    }
    void TearDown() override
    {
        em_uninit_tp_module();
        uninit_tp_module();
        uninit_bc_slabs();
    }
};
