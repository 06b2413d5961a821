#pragma once

namespace tessaly {

// Products of 64-bit times with timescales and rates need 128 bits to stay exact. GCC and clang have
// them as an extension; `__extension__` says that its use here is deliberate.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

} // namespace tessaly
