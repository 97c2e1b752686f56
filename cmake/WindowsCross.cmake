# What a cross-build for Windows needs of the build machine. CLI11 and nlohmann/json are
# headers only, the same for every target, so Debian's copies serve; only those two folders are
# put on the include path, never the rest of /usr/include, whose C library is not Windows'.
set(ORVISTAN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ORVISTAN_HOST_HEADERS})
foreach(library CLI nlohmann)
    if(NOT EXISTS /usr/include/${library})
        message(FATAL_ERROR "/usr/include/${library} is missing (script/windows installs it)")
    endif()
    file(CREATE_LINK /usr/include/${library} ${ORVISTAN_HOST_HEADERS}/${library} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${ORVISTAN_HOST_HEADERS})

# A Windows program sits at the top of its folder, not in bin/.
set(CMAKE_INSTALL_BINDIR .)

# GoogleTest from Debian's sources, built for Windows beside the tests (libgtest-dev holds only
# Linux libraries). Its tests run under the emulator the toolchain file names.
if(ORVISTAN_TESTS)
    set(ORVISTAN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (googletest package)")
    if(NOT EXISTS ${ORVISTAN_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "${ORVISTAN_GOOGLETEST_SOURCE} is missing (script/windows installs googletest)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    # Its own CMake names the targets GTest::gtest and GTest::gtest_main, as find_package does.
    add_subdirectory(${ORVISTAN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# OpenMP's runtime linked in as the C++ one is: FindOpenMP would name libgomp's import library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
    OUTPUT_VARIABLE ORVISTAN_STATIC_GOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
set(OpenMP_gomp_LIBRARY ${ORVISTAN_STATIC_GOMP} CACHE FILEPATH "libgomp, linked statically")
