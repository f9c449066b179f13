// Starts what the core modules under test stand on: the system layer, the
// settings store, the range module and the data side's pools.
#pragma once

#include <gtest/gtest.h>

class CoreTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
};
