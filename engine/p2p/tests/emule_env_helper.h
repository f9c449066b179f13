// A started platform with settings and the eMule memory slab, for the eMule
// unit tests that build and read packets.
#pragma once

#include <gtest/gtest.h>

#include "emule_tag.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"

class EmuleEnv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        ASSERT_EQ(emule_init_memory_slab(), 0);
    }
    void TearDown() override
    {
        emule_uninit_memory_slab();
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }
};
