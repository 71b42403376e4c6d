// The FFmpeg libraries, loaded at run time and never linked: the system's own (by their sonames)
// or those of a folder, with every entry point the player calls resolved by name into the
// process-wide table FF. The FFmpeg headers describe the types and struct layouts, so the
// libraries loaded must be of the major versions the headers are: the sonames are made from
// those versions and each library's own version is checked once it has loaded.
//
// Only units that call FFmpeg include this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libpostproc/version_major.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvLibUtils.h"

namespace qel {

// The libraries the loader knows; the value is also the bit number in a library mask.
enum class TLibrary : uint8_t { avUtil, swScale, swResample, avCodec, avFormat, avFilter, avDevice, myUtil, SDL2, libSoundTouch, libMFX };
constexpr int kLibraryCount = 11;
using TLibraryMask = uint16_t;
constexpr TLibraryMask LibraryBit(TLibrary library) { return TLibraryMask(1u << unsigned(library)); }

// X(name) for every entry point of a library, required; XO(name) for one resolved when present
// and never called.
#define QEL_FF_AVUTIL(X, XO)                                                                          \
  X(avutil_version) X(av_malloc) X(av_free) X(av_freep) X(av_realloc) X(av_fast_malloc)               \
  X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer) X(av_dict_get) X(av_dict_set)             \
  X(av_dict_free) X(av_rescale_q) X(av_reduce) X(av_display_rotation_get) X(av_buffer_ref)            \
  X(av_buffer_unref) X(av_hwdevice_find_type_by_name) X(av_hwdevice_ctx_create)                       \
  X(av_hwframe_transfer_data) X(av_get_bytes_per_sample) X(av_samples_get_buffer_size)                \
  X(av_channel_layout_default) X(av_channel_layout_check) X(av_channel_layout_compare)                \
  X(av_channel_layout_copy) X(av_channel_layout_uninit) X(av_image_get_buffer_size)                   \
  X(av_image_fill_arrays) X(av_pix_fmt_desc_get) X(av_log_set_level)
#define QEL_FF_SWSCALE(X, XO)                                                                         \
  X(swscale_version) X(sws_getCachedContext) X(sws_scale) X(sws_freeContext) X(sws_getCoefficients)   \
  X(sws_setColorspaceDetails)
#define QEL_FF_SWRESAMPLE(X, XO)                                                                      \
  X(swresample_version) X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_get_out_samples) X(swr_free)
#define QEL_FF_AVCODEC(X, XO)                                                                         \
  X(avcodec_version) X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) \
  X(avcodec_open2) X(avcodec_free_context) X(avcodec_flush_buffers) X(avcodec_send_packet)            \
  X(avcodec_receive_frame) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)
#define QEL_FF_AVFORMAT(X, XO)                                                                        \
  X(avformat_version) X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info)   \
  X(avformat_close_input) X(av_read_frame) X(av_seek_frame) X(avio_alloc_context)                     \
  X(avio_context_free) X(avio_feof) X(av_stream_get_side_data) XO(ff_guess_image2_codec)              \
  X(av_index_search_timestamp) X(avformat_index_get_entry)                                          \
  XO(ffvcl_reset_memory_protocol_callback) XO(ffvcl_set_memory_protocol_callback)
#define QEL_FF_AVFILTER(X, XO) X(avfilter_version) X(avfilter_graph_alloc) X(avfilter_graph_free)
#define QEL_FF_AVDEVICE(X, XO) X(avdevice_register_all)

#define QEL_FF_ALL(X, XO)                                                                             \
  QEL_FF_AVUTIL(X, XO) QEL_FF_SWSCALE(X, XO) QEL_FF_SWRESAMPLE(X, XO) QEL_FF_AVCODEC(X, XO)            \
  QEL_FF_AVFORMAT(X, XO) QEL_FF_AVFILTER(X, XO) QEL_FF_AVDEVICE(X, XO)

struct TFFEntries {
#define QEL_FF_FIELD(name) decltype(&::name) name = nullptr;
#define QEL_FF_OPTIONAL_FIELD(name) void* name = nullptr;
  QEL_FF_ALL(QEL_FF_FIELD, QEL_FF_OPTIONAL_FIELD)
#undef QEL_FF_OPTIONAL_FIELD
#undef QEL_FF_FIELD
};

// The entry points of every library loaded so far; nil for the others. Written only by
// TFFLoader::Load, which runs before any decoder.
extern TFFEntries FF;

struct TFFLibraryEntry {
  TModuleHandle Handle = nullptr;  // nil while not loaded
  UString Name;                    // base name; empty for a library this loader cannot load
  int32_t Version = 0;             // major version, part of the file name
  // Fills the library's part of FF (an assertion for a missing required name); false when the
  // library is of another major version than the headers describe.
  bool (*LoadEntries)(const UString& path, TModuleHandle handle) = nullptr;
  void (*ClearEntries)() = nullptr;
  // Loaded from the same place just before the library (empty name: none).
  UString CompanionName;
  int32_t CompanionVersion = 0;
};

class TFFLoader : public TRefObject {
  QEL_CLASS(TFFLoader, TRefObject)
 public:
  TFFLoader();

  // Loads the libraries of the mask that are not loaded yet, in TLibrary order, and resolves
  // their entry points; true when all of them are loaded. Stops at the first that does not load:
  // those loaded before it stay loaded, later ones are not tried. A missing required entry point
  // raises the load-function assertion.
  bool Load(TLibraryMask mask);
  // Loaded libraries stay loaded until the process ends: decoders may still run their code.
  void Unload(TLibraryMask) {}

  TFFLibraryEntry Libraries[kLibraryCount];
  // Where the libraries are loaded from; empty: the system's own, by soname.
  UString Folder;
};

// "lib" + name + ".so." + version; empty for an empty name.
UString GetLibraryFileName(const UString& name, int32_t version);
// Resolves one export into one entry; a missing one that is not optional raises the assertion
// "Load function " + name + " error".
void LoadFunction(const UString& path, TModuleHandle handle, const char* name, void*& entry, bool optional);

// The one loader: made by the unit's start step, released by its end step.
extern TFFLoader* FFLoader;

// The player's libraries: avutil, swscale, swresample, avcodec, avformat.
constexpr TLibraryMask kFFMpegLibraries = 0x1F;

void FFLoadInit();
void FFLoadDone();

}  // namespace qel
