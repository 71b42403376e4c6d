/*
 * Produces pseudo-random numbers from one linear congruential step, used both by a process-wide
 * generator and by generator objects. The state is the last number drawn, so equal seeds repeat
 * the same sequence. In the base class the integer and float draws are defined through each other,
 * and a subclass supplies one of them.
 */
#include "render3d/kvRandom.h"

#include <bit>
#include <cmath>
#include <random>

#include "foundation/kvTime.h"

namespace qel {

namespace {

uint32_t globalSeed = 0;

// Unsigned arithmetic wraps modulo 2^32 as the generator requires; from seed 0 the first number is
// 1013904223.
uint32_t NextSeed(uint32_t seed) { return seed * 1664525u + 1013904223u; }

// The low 23 bits as the mantissa of a number in [1, 2), less 1.
float MantissaFloat(uint32_t bits) {
  // The result never reaches 1: all 23 bits set give 1 - 2^-23.
  return std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
}

}  // namespace

TRandomGeneratorFactory RandomGeneratorFactory = CreateRandomGenerator;

void RandomSetSeed(int32_t seed) { globalSeed = uint32_t(seed); }

int32_t RandomNextInt() {
  globalSeed = NextSeed(globalSeed);
  return int32_t(globalSeed);
}

float RandomNextFloat() { return MantissaFloat(uint32_t(RandomNextInt())); }

int32_t TRandomGenerator::NextRange(int32_t n) {
  if (n <= 0) return 0;
  // Unsigned operands keep the result in 0 to n - 1 even for a negative draw: -1 with n = 10 gives
  // 5.
  return int32_t(uint32_t(NextInt()) % uint32_t(n));
}

// Calls NextFloat, whose default calls NextInt, so a subclass that overrides neither would recurse
// without end.
int32_t TRandomGenerator::NextInt() {
  // The rounded value lies in [0, 2^32); its low 32 bits are the result.
  return int32_t(uint32_t(int64_t(std::nearbyint(double(NextFloat()) * 4294967296.0))));
}

float TRandomGenerator::NextFloat() { return MantissaFloat(uint32_t(NextInt())); }

void TRandomGenerator::Randomize() {
  // Being static, the source runs on between calls, so objects randomized within the same tick
  // still draw successive values.
  static std::minstd_rand source{uint32_t(GetTickCount64Ms())};
  std::uniform_int_distribution<int32_t> below(0, 2147483646);
  const int32_t r1 = below(source);
  const int32_t r2 = below(source);
  // Each draw has 31 bits; shifting one up by a bit lets the pair cover all 32 bits of the seed.
  SetSeed(int32_t(uint32_t(r1) << 1) ^ r2);
}

int32_t TKhnutLewisRandom::NextInt() {
  Seed = NextSeed(Seed);
  return int32_t(Seed);
}

Ref<TRandomGenerator> CreateRandomGenerator(bool randomize) {
  // Without Randomize the seed stays 0, and each such generator yields the same sequence.
  Ref<TRandomGenerator> generator = MakeRef<TKhnutLewisRandom>();
  if (randomize) generator->Randomize();
  return generator;
}

}  // namespace qel
