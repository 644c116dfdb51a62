#pragma once

namespace veltrane::engine {

// Called once at the start of a program that crawls, before any thread runs. Each page a scan
// thread fetches passes through buffers of the page's size (its body, its decoded text, the
// form the page store writes); by default the C library gives such memory back to the system
// as soon as it is freed, and the next page takes it again page fault by page fault, about a
// tenth of the CPU a crawl of large pages spends. Here freed memory is kept for reuse, up to
// a few megabytes above what is in use per thread, and pages of up to a few megabytes come
// from that reused memory.
void keepFreedMemoryForReuse();

} // namespace veltrane::engine
