/*
 * Pins the command numbers to their places in the table and checks the adjustment arithmetic,
 * including its clamps, without running a command.
 */
#include "plugin/commands.h"

#include <gtest/gtest.h>

namespace brsca {
namespace {

TEST(PluginCommands, Table) {
    EXPECT_EQ(kCommands[0].number, 0x0103000000000000ull);
    EXPECT_EQ(kCommands[1].number, 0x0113010000000000ull);
    EXPECT_EQ(kCommands[2].number, 0x0115000000000000ull);
    EXPECT_EQ(kCommands[3].number, 0x0110000000000000ull);
    EXPECT_EQ(kCommands[4].number, 0x0106000000000000ull);
    EXPECT_EQ(kCommands[4].handler, adjustCommand);
    EXPECT_EQ(kCommands[3].handler, openHelp);
}

TEST(PluginCommands, AdjustmentSteps) {
    EXPECT_EQ(halfTravel(100, 0), 50);
    EXPECT_EQ(halfTravel(-3, 0), -1);  // toward zero
    EXPECT_DOUBLE_EQ(adjustedLevel(0.5, 50), 0.625);  // 100 pixels right: + 1250 / 10000
    EXPECT_DOUBLE_EQ(adjustedLevel(0.5, -50), 0.375);
    // 9000 + 5000 is 14000, cut to 10000; the next case, 1000 - 5000, is cut to 0.
    EXPECT_DOUBLE_EQ(adjustedLevel(0.9, 100), 1.0);
    EXPECT_DOUBLE_EQ(adjustedLevel(0.1, -100), 0.0);
    // (225 + 225) / 3 is 150, added here; the next case subtracts it, and -50 becomes 0.
    EXPECT_EQ(adjustedPointSize(100, 15, 15), 250);  // 30 right, 30 down
    EXPECT_EQ(adjustedPointSize(100, -15, 15), 0);  // dragged below 0
    EXPECT_EQ(adjustedPointSize(9990, 100, 0), 10000);
    EXPECT_EQ(adjustedPointSize(10, 0, 3), 13);
}

}  // namespace
}  // namespace brsca
