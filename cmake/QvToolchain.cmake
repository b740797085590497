# Compiler settings shared by every target. All objects are built alike (-fPIC everywhere) so
# that the shared precompiled headers (cmake/pch) serve every target and any module can go into a
# shared library.
find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${QV_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${QV_CCACHE}")
endif()

add_compile_options(-fPIC -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(QV_WERROR)
  add_compile_options(-Werror)
endif()
# Line tables are all that the test reports and the crash back-traces read, and full debug info
# in every one of the test executables came to tens of gigabytes a tree: a build host can run out
# of disk. -DQV_FULL_DEBUG_INFO=ON brings variables and types back for a debugging session; the
# debug sections are compressed either way.
option(QV_FULL_DEBUG_INFO "Full debug info (variables, types) instead of line tables" OFF)
if(NOT QV_FULL_DEBUG_INFO)
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  endforeach()
endif()
add_compile_options(-gz)
# Every function in a section of its own, so that libapp.so can place the code a start runs
# side by side (qv_finish_app_library).
if(NOT QV_SANITIZE)
  add_compile_options(-ffunction-sections)
endif()
add_link_options(-gz)
# LLVM's linker: the system linker spent 15-20 s on each of the larger test executables (most of
# a test tree's link time, and the tail of every build), lld about 2 s, threaded.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" QV_HAVE_LLD)
if(QV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(QV_SANITIZE)
  # The sanitizer tree exists to run the tests: -Og with line tables keeps its reports readable
  # (file and line in every frame) and compiles in about a third of the time of -O2 with full
  # debug info (~30 % less than -O1, where ASan's instrumentation is optimised as well).
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-Og -g1 -DNDEBUG")
  endforeach()
  # Every pointer addition checked for wrapping around the address space was a quarter of the
  # compile time of the heaviest units; a wrapped pointer only does harm when it is used, and
  # AddressSanitizer reports that use.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=pointer-overflow
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Our own headers are found from src/ and the test support from tests/; qv_build_paths.h from the
# build's generated folder.
configure_file("${CMAKE_CURRENT_LIST_DIR}/qv_build_paths.h.in" "${CMAKE_BINARY_DIR}/generated/qv_build_paths.h" @ONLY)
include_directories("${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_BINARY_DIR}/generated")
add_compile_definitions(QV_ASSET_FOLDER="${QV_ASSET_FOLDER}" QV_VERSION="${PROJECT_VERSION}")

# A build for tests lets a launcher run be pointed at a test service through the environment
# (QUORVANE_TEST_API_BASE_URL, QUORVANE_TEST_SITE_URL, QUORVANE_TEST_CA_FILE). scripts/build turns
# it on for the trees it makes; a package build leaves it off, so a shipped client only ever talks
# to the service it was built for.
option(QV_TEST_ENDPOINTS "Let the environment point the client at a test service" OFF)
