#include <gtest/gtest.h>

#include "engine/core/kxreng.h"

TEST(EngineStartup, FallsBackToCpuModeWithoutAUsableDevice) {
    kxrDllInit();
    wchar_t folder[] = L"";
    uint32_t* frame = kxrInit(64, 32, 256, false, folder);
    ASSERT_NE(frame, nullptr);
    // No machine this suite runs on has a GPU.
    EXPECT_TRUE(kxrGetCpuMode());
    EXPECT_EQ(kxrGetTotalCudaMemory_bytes(0), 0u);
    kxrFree();
}
