/*
 * Adapts the host's YieldCheck to a progress method that carries the host's address and ignores
 * the sender.
 */
#include "slides/GeneratorSupport.h"

#include "slides/kvQelSlideHost.h"

namespace qel {

TGeneratorProgress HostYieldMethod(TQelSlideHost& host) {
  auto yield = [](void* data, TRefObject*, bool& stop) {
    TQelSlideHost::YieldCheck(static_cast<TQelSlideHost*>(data), nullptr, stop);
  };
  return {yield, &host};
}

}  // namespace qel
