/*
 * Defines the process-wide player factory pointer, nil until something assigns it.
 */
#include "media/zuMusic3.h"

namespace qel {

TPlayerFactoryFunc DefaultPlayerFactory = nullptr;

}  // namespace qel
