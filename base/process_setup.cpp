#include "base/process_setup.hpp"

#include <cstdlib>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dorvanel {

void set_up_process() {
#ifndef _WIN32
  // The same zone the C library uses when TZ is unset, named explicitly.
  ::setenv("TZ", ":/etc/localtime", 0);
  // A search holds one open folder per level of depth: as many as the
  // system lets a process have, so that deep trees are searched whole.
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
#if defined(__GLIBC__)
  // Buffers below 64 MiB come from the heap, and up to 256 MiB of freed
  // heap is kept for reuse (the programs' C++ blocks of 128 KiB or more
  // come from huge pages instead, base/huge_page_new.cpp).
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace dorvanel
