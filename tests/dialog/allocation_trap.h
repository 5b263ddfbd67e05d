// A trap for the test program's allocations: once armed, the count-th
// allocation of minSize to maxSize bytes through operator new fails with
// std::bad_alloc, as it would when the address space runs out.
#pragma once

#include <cstddef>

namespace quarvel::test {

void ArmAllocationTrap(std::size_t minSize, std::size_t maxSize, int count);
void DisarmAllocationTrap();
// How many allocations the trap failed since it was last armed.
int AllocationTrapSprung();

}  // namespace quarvel::test
