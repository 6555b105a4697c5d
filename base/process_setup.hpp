#pragma once

namespace dorvanel {

// Settles, for the whole process, what a batch would otherwise pay for at
// every document. Call first thing in main(), before any thread starts.
// - The C library reads the system's time zone once instead of at every
//   local-time conversion: libzip converts each entry's time as it reads a
//   package, and with TZ unset the C library looks at /etc/localtime again
//   each time. A TZ the user set is kept.
// - Freed large buffers stay with the process for the next document
//   instead of going back to the system and being faulted in and zeroed
//   anew: a batch allocates buffers of a part's size for every document.
void set_up_process();

}  // namespace dorvanel
