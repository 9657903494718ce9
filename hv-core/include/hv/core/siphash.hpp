// SipHash, the keyed 64-bit hash of Aumasson and Bernstein, in its 1-3 and 2-4 variants.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace hv::core {

using SipKey = std::array<std::uint8_t, 16>;

// SipHash-1-3 (one compression round, three finalisation rounds).
std::uint64_t siphash13(std::span<const std::uint8_t> data, const SipKey& key = {});
std::uint64_t siphash13(std::string_view data, const SipKey& key = {});

// SipHash-2-4, the variant of the original paper.
std::uint64_t siphash24(std::span<const std::uint8_t> data, const SipKey& key = {});

}  // namespace hv::core
