// What every header of the engine's exported interface needs: the export marker
// and the GLM value types under the names the interface was published with.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

// Marks a function as exported from libkxreng.so; everything else stays hidden.
#define KXR_API __attribute__((visibility("default")))

// Exports that are not overloaded use C linkage.
#ifdef __cplusplus
#define KXR_EXTERN_C extern "C"
#else
#define KXR_EXTERN_C
#endif

// The interface passes three-vectors and 3x3 matrices by the GLM 0.9.4 names;
// these are the same layouts under today's GLM: tvec3<double> is three doubles
// x, y, z; tmat3x3<double> nine doubles, column after column.
namespace glm::detail {
template <typename T>
using tvec3 = glm::vec<3, T, glm::defaultp>;
template <typename T>
using tmat3x3 = glm::mat<3, 3, T, glm::defaultp>;
}  // namespace glm::detail

static_assert(sizeof(glm::detail::tvec3<double>) == 24);
static_assert(sizeof(glm::detail::tmat3x3<double>) == 72);
