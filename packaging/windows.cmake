# The Windows zip: orvistan-cli.exe and its drawing helper orvistan-draw.exe at the top, beside
# libvips-42.dll, with the README and the licences of everything linked into them. The C++
# runtime, winpthread, OpenMP's runtime, libimagequant, libdeflate and zlib are linked
# statically; libvips-42.dll needs only Windows' own DLLs.
set(ORVISTAN_LICENCE_DIR ${CMAKE_CURRENT_BINARY_DIR}/licences)
file(MAKE_DIRECTORY ${ORVISTAN_LICENCE_DIR})
# Debian's copyright files of what the exe holds: the GCC runtime (GPL with the runtime
# exception), mingw-w64's runtime and winpthread, CLI11 and nlohmann/json (headers compiled in).
set(ORVISTAN_BUNDLED_LICENCES
    gcc-mingw-w64-base gcc-mingw-w64
    mingw-w64-common mingw-w64
    libcli11-dev CLI11
    nlohmann-json3-dev nlohmann-json
    libz-mingw-w64-dev zlib)
while(ORVISTAN_BUNDLED_LICENCES)
    list(POP_FRONT ORVISTAN_BUNDLED_LICENCES package name)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} is missing: the zip must carry ${name}'s licence")
    endif()
    configure_file(${copyright} ${ORVISTAN_LICENCE_DIR}/${name}.txt COPYONLY)
endwhile()

# libimagequant and libdeflate from their Debian sources (script/windows builds them), libvips
# and what its DLL bundles from the npm package's own licence table, under the LGPL 3.
if(DEFINED ENV{ORVISTAN_MINGW_PREFIX})
    foreach(notice libimagequant-2.17.0/COPYRIGHT:libimagequant libdeflate-1.14/COPYING:libdeflate)
        string(REPLACE ":" ";" notice "${notice}")
        list(GET notice 0 file)
        list(GET notice 1 name)
        configure_file($ENV{ORVISTAN_MINGW_PREFIX}/../${file} ${ORVISTAN_LICENCE_DIR}/${name}.txt
            COPYONLY)
    endforeach()
endif()
configure_file(${ORVISTAN_LIBVIPS_DIR}/README.md ${ORVISTAN_LICENCE_DIR}/libvips-and-bundled.txt
    COPYONLY)
foreach(licence LGPL-3 MPL-2.0)
    configure_file(/usr/share/common-licenses/${licence} ${ORVISTAN_LICENCE_DIR}/${licence}.txt COPYONLY)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/COPYING DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/copyright DESTINATION licences RENAME orvistan.txt)
install(DIRECTORY ${ORVISTAN_LICENCE_DIR}/ DESTINATION licences)

set(CPACK_PACKAGE_NAME orvistan-cli)
set(CPACK_PACKAGE_VENDOR "The Orvistan! developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
