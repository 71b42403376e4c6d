// The FFmpeg libraries, loaded at run time and never linked: the system's own (by their sonames)
// or those of a folder, with every entry point the player calls resolved one by one into the
// table FF. The FFmpeg headers describe the types and struct layouts, so the libraries loaded
// must be of the major versions the headers are: the sonames are made from those versions and
// each library's own version is checked once it has loaded.
//
// Only units that call FFmpeg include this header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "foundation/UString.h"

namespace qel {

// X(library, name) for every entry point; library is the index into the loader's list below.
#define QEL_FF_ENTRIES(X)                                                                             \
  X(0, avutil_version) X(0, av_malloc) X(0, av_free) X(0, av_frame_alloc) X(0, av_frame_free)          \
  X(0, av_pix_fmt_desc_get) X(0, av_log_set_level) X(0, av_dict_set) X(0, av_dict_free)                                                     \
  X(1, swscale_version) X(1, sws_getContext) X(1, sws_scale) X(1, sws_freeContext)                     \
  X(2, avcodec_version) X(2, avcodec_find_decoder) X(2, avcodec_alloc_context3)                        \
  X(2, avcodec_parameters_to_context) X(2, avcodec_open2) X(2, avcodec_free_context)                   \
  X(2, avcodec_send_packet) X(2, avcodec_receive_frame) X(2, av_packet_alloc) X(2, av_packet_free)     \
  X(2, av_packet_unref)                                                                                \
  X(3, avformat_version) X(3, avformat_alloc_context) X(3, avformat_open_input)                        \
  X(3, avformat_find_stream_info) X(3, avformat_close_input) X(3, av_read_frame)                       \
  X(3, avio_alloc_context) X(3, avio_context_free)

struct TFFEntries {
#define QEL_FF_FIELD(lib, name) decltype(&::name) name = nullptr;
  QEL_FF_ENTRIES(QEL_FF_FIELD)
#undef QEL_FF_FIELD
};

// Every entry point once LoadFFMpegLibraries has succeeded; all nil before and after a failure.
extern TFFEntries FF;

// Loads avutil, swscale, avcodec and avformat, from the folder (path macros expanded) or, for an
// empty folder, as the system's libraries, and resolves the table. All or nothing: false when a
// library does not load, lacks an entry point or is of another major version than the headers.
// Libraries that loaded stay loaded. One caller at a time: it is called through InitFFMpeg.
bool LoadFFMpegLibraries(const UString& folder);

// The file names loaded, in order ("libavutil.so.57", ...).
const char* const* FFMpegLibraryNames();

}  // namespace qel
