# Cross-builds orvistan-cli.exe for 64-bit Windows with Debian's mingw-w64. The posix thread model
# gives std::thread; libstdc++, libgcc and winpthread are linked in, so the program needs only
# Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVISTAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVISTAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVISTAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVISTAN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVISTAN_MINGW_TRIPLE})
# Libraries Debian has no mingw build of (libimagequant, libdeflate), built for Windows by
# script/windows into a prefix of their own, found through their pkg-config files.
if(DEFINED ENV{ORVISTAN_MINGW_PREFIX})
    list(APPEND CMAKE_FIND_ROOT_PATH $ENV{ORVISTAN_MINGW_PREFIX})
    set(ENV{PKG_CONFIG_LIBDIR} $ENV{ORVISTAN_MINGW_PREFIX}/lib/pkgconfig)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run the .exe files under wine; a private prefix keeps the user's own untouched.
find_program(ORVISTAN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORVISTAN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVISTAN_WINE})
endif()
