# The 32-bit Windows build: cmake/i686-w64-mingw32.cmake as the toolchain, prepared and driven by
# scripts/windows (`make windows`, `make windows-test`).
#
# On Windows the deliverables link the real Win32 API (tarnwick_win32 is then advapi32 and
# friends, see platform/win32), the stand-ins for the host framework, the board library, the
# driver library and compthread are DLLs, and the test programs are .exe files run through Wine.
# What the Linux build finds with pkg-config or installed CMake packages is set up here instead:
#   ACE          cross-built from Debian's source package by scripts/windows (TARNWICK_ACE_ROOT)
#   GoogleTest   built from Debian's sources in /usr/src/googletest, as part of this build
#   nlohmann-json, CLI11
#                header-only: reached through a folder of links to their include directories
#                only, since /usr/include as a whole would shadow the mingw headers

set(TARNWICK_ACE_ROOT "" CACHE PATH "ACE source tree with the cross-built static libACE.a")
if(NOT EXISTS "${TARNWICK_ACE_ROOT}/ace/ACE.h" OR NOT EXISTS "${TARNWICK_ACE_ROOT}/lib/libACE.a")
  message(FATAL_ERROR "TARNWICK_ACE_ROOT='${TARNWICK_ACE_ROOT}' holds no cross-built ACE "
    "(ace/ACE.h and lib/libACE.a). Build for Windows with `make windows` (scripts/windows).")
endif()

# DLLs beside the programs (Windows looks for a program's DLLs in its own folder first), named as
# the libraries they stand for: tnwktald.dll, mirrdlld.dll, MT_PalApi.dll, ...
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# The compiler's runtime (libgcc, libstdc++, winpthreads) is linked into every program and DLL,
# so that each needs only Windows' own DLLs. An exception therefore cannot leave the module that
# threw it: every export catches at its boundary.
add_link_options(-static)
# A stand-in DLL exports its own symbols (GNU ld exports every global symbol of a DLL that names
# none), never those of the static runtime linked into it.
add_link_options(
  "LINKER:--exclude-libs,libpthread.a:libwinpthread.a:libgcc_eh.a:libgcc.a:libstdc++.a:libssp.a")
# A stand-in DLL exports every global symbol of its objects, the instantiations of the standard
# library's templates among them; a module linking it gets those from both the DLL's import
# library and the static libstdc++. Either is the same code, so the first one found is taken.
add_link_options("LINKER:--allow-multiple-definition")
# windows.h without its min/max macros (they break std::min and std::max).
add_compile_definitions(NOMINMAX)

# Test cases are listed when ctest runs (through Wine), not when the programs are linked: the
# build then needs no Wine prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

include(${CMAKE_CURRENT_LIST_DIR}/WindowsTests.cmake)

# The benchmarks, the fuzz replays and the Linux tools are not part of the Windows build.
set(TARNWICK_BENCH OFF CACHE BOOL "Build the benchmarks under bench/" FORCE)

# ACE, as hal/CMakeLists.txt would otherwise take it from pkg-config.
add_library(PkgConfig::ACE INTERFACE IMPORTED)
target_include_directories(PkgConfig::ACE INTERFACE ${TARNWICK_ACE_ROOT})
target_compile_definitions(PkgConfig::ACE INTERFACE ACE_AS_STATIC_LIBS)
target_link_libraries(PkgConfig::ACE INTERFACE ${TARNWICK_ACE_ROOT}/lib/libACE.a
  ws2_32 mswsock iphlpapi wsock32 netapi32)

# GoogleTest from Debian's sources (targets GTest::gtest, GTest::gtest_main, GTest::gmock, ...).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Header-only libraries through a folder of their own.
set(_headers ${PROJECT_BINARY_DIR}/win32-headers)
file(MAKE_DIRECTORY ${_headers})
foreach(dir nlohmann CLI)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
# find_package(nlohmann_json) in platform/hardware finds this package file.
set(_json_pkg ${PROJECT_BINARY_DIR}/win32-packages/nlohmann_json)
file(WRITE ${_json_pkg}/nlohmann_jsonConfig.cmake
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_headers})\n"
  "endif()\n")
# Debian's version file (header-only, so it fits any target) answers the version check.
file(WRITE ${_json_pkg}/nlohmann_jsonConfigVersion.cmake
  "include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)\n")
set(nlohmann_json_DIR ${_json_pkg} CACHE PATH "" FORCE)
