/*
 * Computes the SHA-1 digest of a byte string. Sha1 feeds each full 64-byte block to Compress, then
 * pads the remainder into one or two last blocks. Compress folds each block into a five-word
 * state, and the final state is written out big-endian as 20 bytes.
 */
#include "service/sha1.h"

#include <cstddef>

namespace zeto::svc {

namespace {

// `bits` must lie between 1 and 31, because a shift by 32 is undefined; the callers use 1, 5 and
// 30.
std::uint32_t RotateLeft(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

void Compress(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // The block's 16 message words are read big-endian.
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  // The remaining 64 words are expanded from earlier ones.
  for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // The working variables then shift down by one, with b rotated by 30 into c.
    const std::uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = next;
  }
  // The block's result is added onto the running state rather than replacing it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

std::array<std::uint8_t, 20> Sha1(std::string_view bytes) {
  std::array<std::uint32_t, 5> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::size_t offset = 0;
  for (; offset + 64 <= bytes.size(); offset += 64) {
    Compress(state, reinterpret_cast<const std::uint8_t*>(bytes.data() + offset));
  }
  // The rest, the 0x80 marker, zeros and the length in bits (big-endian) fill
  // one or two last blocks.
  std::uint8_t tail[128] = {};
  const std::size_t rest = bytes.size() - offset;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = static_cast<std::uint8_t>(bytes[offset + i]);
  tail[rest] = 0x80;
  // The marker and the 8-byte length must fit after the rest: a rest of 55 bytes needs 64 (one
  // block), while 56 needs 65 and so takes 128 (two blocks).
  const std::size_t tailBytes = rest + 1 + 8 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The message length in bits fills the last 8 bytes of the tail, most significant byte first.
  for (int i = 0; i < 8; ++i) tail[tailBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t block = 0; block < tailBytes; block += 64) Compress(state, tail + block);

  std::array<std::uint8_t, 20> digest{};
  // Digest byte i comes from state word i/4, highest byte first; for example, i = 5 takes bits 16
  // to 23 of state[1].
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

}  // namespace zeto::svc
