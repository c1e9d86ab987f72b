#include <zonepix/zonepix.h>

#include <gtest/gtest.h>

TEST(LibraryTest, Placeholder) {
  EXPECT_EQ(zonepix::picture_size(4).width, 1024);
}
