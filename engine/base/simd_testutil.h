// Runs a test's body on every vector target of the engine's wide routines that this
// processor runs, the portable baseline included (engine/base/simd_targets.h), and
// says which ran: on the standard output and as the test's "simd_targets" property.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/base/simd_targets.h"

namespace kxr::test {

template <class Body>
void onEveryVectorTarget(Body&& body) {
    std::string ran;
    for (const int64_t target : simd::runnableTargets()) {
        const char* name = simd::targetName(target);
        simd::useTarget(target);
        {
            SCOPED_TRACE(testing::Message() << "vector target " << name);
            body();
        }
        simd::useTarget(0);
        ran += ran.empty() ? name : std::string(" ") + name;
        if (testing::Test::HasFatalFailure()) break;
    }
    std::printf("[ TARGETS  ] %s\n", ran.c_str());
    testing::Test::RecordProperty("simd_targets", ran);
}

}  // namespace kxr::test
