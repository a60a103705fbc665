/*
 * Zeroes a memory range through sodium_memzero, which the compiler does not optimise away as it
 * may an ordinary memset before a free.
 */
#include "zembra/base/secret.hpp"

#include <sodium.h>

namespace zembra {

void secure_zero(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace zembra
