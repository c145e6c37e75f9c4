// zul_common_digest_detail: the two ways zul_common_digest.cpp computes the
// design image's CRC-16 (polynomial 0x1021, most significant bit first),
// named so that tests can hold one against the other. Callers use
// ZUL_COMMON::calculate_sof_crc16, which picks the folding form when the
// processor has carry-less multiplication and the input is long enough.
#pragma once

#include <cstdint>

namespace zul_common_detail {

// The CRC-16 by the slicing-by-16 tables, on every processor; arguments and
// result as ZUL_COMMON::calculate_sof_crc16's.
uint16_t sof_crc16_by_table(const uint8_t* data, uint64_t size, uint16_t running, bool complement);

// True when this processor runs sof_crc16_by_folding (PCLMULQDQ, SSSE3 and
// SSE4.1 on x86-64).
bool sof_crc16_can_fold();

// The CRC-16 by folding 64 bytes a step with carry-less multiplication;
// inputs under 64 bytes go to the tables. Call only when
// sof_crc16_can_fold() is true.
uint16_t sof_crc16_by_folding(const uint8_t* data, uint64_t size, uint16_t running, bool complement);

}  // namespace zul_common_detail
