# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads),
# against the libraries scripts/windows-build keeps in its cache folder, and
# runs the tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The cache folder: from the configure line, the environment, or the script's default.
if(NOT DORVANEL_WINDOWS_CACHE)
  if(DEFINED ENV{DORVANEL_WINDOWS_CACHE})
    set(DORVANEL_WINDOWS_CACHE "$ENV{DORVANEL_WINDOWS_CACHE}")
  else()
    set(DORVANEL_WINDOWS_CACHE "$ENV{HOME}/.cache/dorvanel-windows")
  endif()
endif()
set(DORVANEL_WINDOWS_CACHE "${DORVANEL_WINDOWS_CACHE}" CACHE PATH "The cache folder of scripts/windows-build")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DORVANEL_WINDOWS_CACHE)

# Static libraries and headers built for Windows, then Qt's (when built).
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${DORVANEL_WINDOWS_CACHE}/prefix ${DORVANEL_WINDOWS_CACHE}/qt6)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Otherwise pkg-config finds the host's Linux libzip.pc; --static adds the
# libraries those depend on (zlib).
set(ENV{PKG_CONFIG_LIBDIR} "${DORVANEL_WINDOWS_CACHE}/prefix/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Qt's tools (moc, rcc, uic) run on the build machine: Debian's, same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# zlib linked in, not zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# Programs that need no DLL of the compiler: libgcc, libstdc++ and
# winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests run under Wine, in the cache's own Wine prefix, finding Qt's DLLs.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${DORVANEL_WINDOWS_CACHE}/wine WINEDEBUG=-all
    WINEPATH=Z:${DORVANEL_WINDOWS_CACHE}/qt6/bin /usr/lib/wine/wine64)
