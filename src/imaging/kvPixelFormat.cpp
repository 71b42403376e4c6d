/*
 * The hooks and format pointers start out null and are usable only after start-up has filled them,
 * so static initialisers must neither call a hook nor read a format through them.
 */
#include "imaging/kvPixelFormat.h"

namespace qel {

TGetPixelFormatProc GetPixelFormat = nullptr;
TGetPixelConverterProc GetPixelConverter = nullptr;

TPixelFormat* pfY8 = nullptr;
TPixelFormat* pfA8 = nullptr;
TPixelFormat* pfR8G8B8 = nullptr;
TPixelFormat* pfA8R8G8B8 = nullptr;
TPixelFormat* pfA16R16G16B16 = nullptr;
TPixelFormat* pfB8G8R8 = nullptr;
TPixelFormat* pfA8B8G8R8 = nullptr;
TPixelFormat* pfB5G6R5 = nullptr;
TPixelFormat* pfB5G5R5X1 = nullptr;
TPixelFormat* pfX8B8G8R8 = nullptr;
TPixelFormat* pfA8r8g8b8 = nullptr;
TPixelFormat* pfA8b8g8r8 = nullptr;
TPixelFormat* pfR5G6B5 = nullptr;
TPixelFormat* pfX1R5G5B5 = nullptr;

}  // namespace qel
