#pragma once

#include <cstddef>
#include <vector>

namespace tavrix {

// Reserves room for `count` floats in the empty `buffer` and asks the system for huge pages over
// it: a whole song is written once into fresh memory, and a page fault for each 4 KiB of it costs
// more than the decoding or the rate conversion; huge pages, where the system has them, take a few
// hundred faults instead. [any thread]
void reserveSongBuffer(std::vector<float>& buffer, std::size_t count);

}  // namespace tavrix
