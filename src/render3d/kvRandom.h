// A linear congruential generator (seed * 1664525 + 1013904223 modulo 2^32): one process-wide
// generator with a global seed, which the mosaic transition reseeds for every pattern, and
// generator objects made through a factory hook. The global generator is for the rendering
// thread only.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"

namespace qel {

void RandomSetSeed(int32_t seed);
int32_t RandomNextInt();
// In [0, 1), in steps of 2^-23.
float RandomNextFloat();

class TRandomGenerator : public TRefObject {
  QEL_CLASS(TRandomGenerator, TRefObject)
  TRandomGenerator() = default;

  // 0 for n <= 0, else NextInt modulo n, both taken as unsigned.
  virtual int32_t NextRange(int32_t n);
  // NextFloat * 2^32, rounded; a subclass overrides this or NextFloat.
  virtual int32_t NextInt();
  // From the low 23 bits of NextInt.
  virtual float NextFloat();
  // Seeds the object from the run-time random source, itself seeded once from the tick count.
  virtual void Randomize();
  virtual void SetSeed(int32_t seed) = 0;
};

class TKhnutLewisRandom : public TRandomGenerator {
  QEL_CLASS(TKhnutLewisRandom, TRandomGenerator)
  TKhnutLewisRandom() = default;
  int32_t NextInt() override;
  void SetSeed(int32_t seed) override { Seed = uint32_t(seed); }

  uint32_t Seed = 0;
};

// A new generator; randomize seeds it from the run-time random source.
Ref<TRandomGenerator> CreateRandomGenerator(bool randomize);
using TRandomGeneratorFactory = Ref<TRandomGenerator> (*)(bool randomize);
extern TRandomGeneratorFactory RandomGeneratorFactory;

}  // namespace qel
