# The fuzz build: clang with -DQV_FUZZ=ON (and -DQV_SANITIZE=ON for ASan and UBSan). Every
# object is instrumented for coverage; fuzzer executables add -fsanitize=fuzzer themselves.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_TESTS=OFF
option(QV_FUZZ "Build the coverage-guided fuzzers (clang only)" OFF)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QV_SANITIZE)
  # clang 14 cannot emit the data of UBSan's function-type check for some of our functions
  # once -O2 and -g come with it ("Cannot represent a difference across sections"); that one
  # check is left out of clang builds, every other UBSan check stays.
  add_compile_options(-fno-sanitize=function)
endif()

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
