#pragma once
// The process's heap. The contract masters pass through buffers of several megabytes each at a
// sign-in; what the allocator keeps of them after they are freed would stay resident all day.

namespace vexlo::platform {

// Called once at the start of a program: big blocks get pages of their own, given back to the
// system as soon as they are freed, instead of a heap that grows to the largest ever freed.
void keepHeapLean();

// Gives the system back the free memory the allocator still holds, after a large piece of work.
void releaseFreeMemory();

}  // namespace vexlo::platform
