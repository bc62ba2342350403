#pragma once
// Part of the block layout; included through nimbrel/block_layout.h.
#include <cstddef>
#include <cstdint>

namespace nimbrel::layout {

}  // namespace nimbrel::layout
