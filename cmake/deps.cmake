# Libraries that tests and benchmarks compare against, found through pkg-config.
# Each one is optional so that a partial machine still builds the library itself.
function(kot_optional_pkg target module)
  pkg_check_modules(${target} QUIET IMPORTED_TARGET ${module})
  if(${target}_FOUND)
    add_library(kot::${target} ALIAS PkgConfig::${target})
    set(KOT_HAVE_${target} ON PARENT_SCOPE)
  else()
    message(STATUS "optional library ${module} not found")
  endif()
endfunction()

kot_optional_pkg(libxml2 libxml-2.0)
kot_optional_pkg(expat expat)
kot_optional_pkg(pugixml pugixml)
kot_optional_pkg(zlib zlib)
kot_optional_pkg(zstd libzstd)
kot_optional_pkg(lzma liblzma)
kot_optional_pkg(fftw3f fftw3f)
kot_optional_pkg(png libpng)
kot_optional_pkg(webp libwebp)
kot_optional_pkg(turbojpeg libturbojpeg)
kot_optional_pkg(flac flac)
kot_optional_pkg(opus opus)
kot_optional_pkg(vorbisenc vorbisenc)
kot_optional_pkg(vorbisfile vorbisfile)
kot_optional_pkg(vorbis vorbis)
# The sound card behind the wave output service; without it sound plays on the null device.
kot_optional_pkg(sdl2 sdl2)
# Fonts and glyph outlines of the font service; the platform layer needs both.
pkg_check_modules(freetype2 REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(fontconfig REQUIRED IMPORTED_TARGET fontconfig)

# kot_link_optional(<target> <pkg>...): link the optional libraries that were found
# and define KOT_HAVE_<PKG> for the sources.
function(kot_link_optional target)
  foreach(pkg ${ARGN})
    if(TARGET kot::${pkg})
      target_link_libraries(${target} PRIVATE kot::${pkg})
      string(TOUPPER ${pkg} up)
      target_compile_definitions(${target} PRIVATE KOT_HAVE_${up}=1)
    endif()
  endforeach()
endfunction()

# AVI file services of the platform layer: the video libraries, all four or none.
kot_optional_pkg(avformat libavformat)
kot_optional_pkg(avcodec libavcodec)
kot_optional_pkg(swscale libswscale)
kot_optional_pkg(avutil libavutil)
if(TARGET kot::avformat AND TARGET kot::avcodec AND TARGET kot::swscale AND TARGET kot::avutil)
  set(KOT_HAVE_FFMPEG ON)
endif()
# The audio compression service of the platform layer: FFmpeg's decoders and its sample-format
# converter.
kot_optional_pkg(swresample libswresample)
if(TARGET kot::avcodec AND TARGET kot::swresample AND TARGET kot::avutil)
  set(KOT_HAVE_AUDIO_CODECS ON)
endif()
