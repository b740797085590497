# One folder, one target.
#
#   qv_module(<name> [APP] [SHARED] [EXECUTABLE] [DEPS ...] [TEST_DEPS ...] [SOURCES ...])
#
# <name> is qv_ and the folder's path under src/ with underscores (src/core/config/plan builds
# qv_core_config_plan), so that a DEPS entry tells where its code lives.
#
# Sources default to every *.cpp of the folder that is not a test. Tests are the folder's
# *_test.cpp files: *_ui_test.cpp form "<name>_ui_tests" (label ui, needs the display),
# *_it_test.cpp form "<name>_it_tests" (label integration: processes, services), the rest
# "<name>_tests" (label unit). APP puts the module into libapp.so.

# Modules are static libraries, so that libapp.so binds its own calls at link time (start-up).
# The sanitizer tree only runs tests: there every module is a shared library, so that each of the
# test executables carries its own tests instead of another instrumented copy of the client
# (static, that tree came to over ten gigabytes).
if(QV_SHARED_MODULES)
  set(QV_MODULE_KIND SHARED)
else()
  set(QV_MODULE_KIND STATIC)
endif()

# A module's sources compile together in batches (unity build): each of them includes most of
# the state and kit headers, whose templates cost far more than the file's own code, so one
# batch pays for them once. The test files of one executable are batched too, four to a unit
# (they add gtest, gmock and the kit to what every file includes). File-local helpers of two
# files of one target must not share a name: a batch sees both.
option(QV_UNITY_BUILD "Compile each module's and test executable's sources in batches" ON)
set(QV_TEST_UNITY_BATCH_SIZE 4 CACHE STRING "Test files compiled together in one unit")
# The heaviest test files take over 2 GB each to compile under the sanitizers and 1.5 GB plainly
# (their batch hardly more than its heaviest file), far more than a module's batch: test units
# compile in a pool of their own, as many at once as the machine's memory has room for,
# whatever -j the build runs with.
if(QV_SANITIZE)
  set(_qv_test_job_mib 2560)
else()
  set(_qv_test_job_mib 2048)
endif()
set(QV_TEST_COMPILE_JOB_MIB ${_qv_test_job_mib} CACHE STRING "Memory one test compile job may take (MiB)")
cmake_host_system_information(RESULT _qv_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _qv_test_jobs "${_qv_memory_mib} / ${QV_TEST_COMPILE_JOB_MIB}")
if(_qv_test_jobs LESS 1)
  set(_qv_test_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS qv_test_compile=${_qv_test_jobs})

# A source that cannot join a batch is marked in its folder's CMakeLists.txt with
# set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) and a reason.
function(qv_use_unity target batch)
  if(QV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A source's own lambdas and unnamed types reach header templates as if from a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# Test code compiles at -Og: it is most of the build's compile time, and what it is run for is
# the code under test, which keeps -O2. The sanitizer tree builds everything at -Og already.
# Below -O2 without the sanitizers g++ 12 reports maybe-uninitialized in standard-library code
# inlined into some tests (std::string's char_traits copies) that neither -O2 nor the sanitizer
# tree reports: off for test code in this tree only.
function(qv_test_code_options target)
  if(NOT QV_SANITIZE)
    target_compile_options(${target} PRIVATE -Og -Wno-maybe-uninitialized)
  endif()
endfunction()

# The precompiled header (cmake/pch). TEST: test code, whose header also holds gtest and gmock
# and which takes the test code's flags.
function(qv_use_pch target)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  if(NOT TARGET qv_pch)
    return()
  endif()
  set(_pch qv_pch)
  if(P_TEST AND TARGET qv_pch_test)
    set(_pch qv_pch_test)
    qv_test_code_options(${target})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_pch})
  target_link_libraries(${target} PRIVATE qv::gtkmm nlohmann_json::nlohmann_json fmt::fmt)
endfunction()

function(qv_module name)
  cmake_parse_arguments(M "APP;SHARED;EXECUTABLE;NO_TESTS" "OUTPUT_NAME" "DEPS;TEST_DEPS;SOURCES;TEST_ENV" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(FILTER M_SOURCES EXCLUDE REGEX "_test\\.cpp$")
  endif()
  if(M_EXECUTABLE)
    add_executable(${name} ${M_SOURCES})
  elseif(M_SHARED)
    add_library(${name} SHARED ${M_SOURCES})
  elseif(M_SOURCES)
    add_library(${name} ${QV_MODULE_KIND} ${M_SOURCES})
  else()
    add_library(${name} INTERFACE)
  endif()
  if(M_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME})
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  else()
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    qv_use_pch(${name})
    qv_use_unity(${name} 8)
  endif()
  if(M_APP)
    set_property(GLOBAL APPEND PROPERTY QV_APP_MODULES ${name})
  endif()
  if(QV_TESTS AND NOT M_NO_TESTS)
    set(_no_self "")
    if(M_EXECUTABLE OR M_SHARED)
      set(_no_self NO_SELF)
    endif()
    qv_module_tests(${name} ${_no_self} DEPS ${M_TEST_DEPS} ENV ${M_TEST_ENV})
  endif()
endfunction()

function(qv_add_test_exe exe label)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${exe} ${T_SOURCES})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
  target_link_libraries(${exe} PRIVATE ${T_DEPS} qv_test_main GTest::gmock)
  qv_use_pch(${exe} TEST)
  qv_use_unity(${exe} ${QV_TEST_UNITY_BATCH_SIZE})
  set_target_properties(${exe} PROPERTIES JOB_POOL_COMPILE qv_test_compile)
  # The test lists are read when each executable is linked, in parallel with the rest of the
  # build: read at test time instead, ctest ran every executable one after the other before the
  # first test (about a minute in the sanitizer tree). Listing needs no display: main() sets GTK
  # up only for the tests it runs.
  gtest_discover_tests(${exe}
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "QV_TEST_LABEL=${label};${T_ENV}" TIMEOUT 300)
endfunction()

function(qv_module_tests name)
  cmake_parse_arguments(T "NO_SELF" "" "DEPS;ENV" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(_ui ${_all})
  list(FILTER _ui INCLUDE REGEX "_ui_test\\.cpp$")
  set(_it ${_all})
  list(FILTER _it INCLUDE REGEX "_it_test\\.cpp$")
  set(_unit ${_all})
  list(FILTER _unit EXCLUDE REGEX "_(ui|it)_test\\.cpp$")
  # An executable, or a library that is shared in every build (the engine), is not linked into
  # its own tests.
  set(_self ${name})
  if(T_NO_SELF)
    set(_self "")
  endif()
  if(_unit)
    qv_add_test_exe(${name}_tests unit SOURCES ${_unit} DEPS ${_self} ${T_DEPS} ENV ${T_ENV})
  endif()
  if(_ui)
    qv_add_test_exe(${name}_ui_tests ui SOURCES ${_ui} DEPS ${_self} ${T_DEPS} ENV ${T_ENV})
  endif()
  if(_it)
    qv_add_test_exe(${name}_it_tests integration SOURCES ${_it} DEPS ${_self} ${T_DEPS} ENV ${T_ENV})
  endif()
endfunction()

# libapp.so: every APP module, whole, so that nothing the entry reaches only indirectly is lost.
# The archives are named twice: once inside --whole-archive (every object kept) and once as
# ordinary targets, which brings their own dependencies. CMake's WHOLE_ARCHIVE feature refuses
# a library that is also a plain dependency of another, which APP modules routinely are.
function(qv_finish_app_library)
  get_property(_mods GLOBAL PROPERTY QV_APP_MODULES)
  if(NOT _mods)
    return()
  endif()
  add_library(app SHARED "${CMAKE_SOURCE_DIR}/cmake/app_library.cpp")
  set(_whole "")
  foreach(_m IN LISTS _mods)
    get_target_property(_type ${_m} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      list(APPEND _whole "$<TARGET_FILE:${_m}>")
    endif()
  endforeach()
  add_dependencies(app ${_mods})
  target_link_libraries(app PRIVATE "-Wl,--whole-archive" ${_whole} "-Wl,--no-whole-archive" ${_mods})
  # Only the entry is exported: the library's own references then bind at link time instead of
  # through tens of thousands of symbol lookups at every start.
  set(_exports "${CMAKE_SOURCE_DIR}/cmake/app_exports.map")
  target_link_options(app PRIVATE "-Wl,--version-script=${_exports}")
  # Relative relocations packed into a bitmap (glibc 2.36): ~35 k of them otherwise take 24 bytes
  # each, read at every start and resident for the life of the process.
  # The system linker: lld 14 packs them without naming the loader's version that reads them
  # (GLIBC_ABI_DT_RELR), and the loader then refuses the library.
  target_link_options(app PRIVATE "-fuse-ld=bfd" "-Wl,-z,pack-relative-relocs")
  set_property(TARGET app APPEND PROPERTY LINK_DEPENDS "${_exports}")
  # The construction vtables of the ~290 classes derived from gtkmm widgets hold ~110 k pointers
  # to ~110 gtkmm functions, each a symbolic relocation the loader works through at every start.
  # Every reference to a function named in cmake/vtable_stubs.txt goes instead to a local stub
  # that jumps to it (`--wrap`): those pointers become packed relative relocations, and the
  # loader binds each function once, for its stub. scripts/record-vtable-stubs writes the list;
  # a function missing from it only keeps its symbolic relocations. The stubs are x86-64 code;
  # elsewhere the library links as before.
  set(_stub_list "${CMAKE_SOURCE_DIR}/cmake/vtable_stubs.txt")
  if(EXISTS "${_stub_list}" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    file(STRINGS "${_stub_list}" _stub_names REGEX "^[_A-Za-z]")
    set(_stub_code "// Written by qv_finish_app_library from cmake/vtable_stubs.txt.\n__asm__(\"\\t.text\\n\"\n")
    foreach(_name IN LISTS _stub_names)
      string(APPEND _stub_code
        "  \"\\t.globl __wrap_${_name}\\n\\t.hidden __wrap_${_name}\\n\\t.type __wrap_${_name},@function\\n\"\n"
        "  \"__wrap_${_name}:\\n\\t.cfi_startproc\\n\\tjmp __real_${_name}@PLT\\n\\t.cfi_endproc\\n\"\n"
        "  \"\\t.size __wrap_${_name},.-__wrap_${_name}\\n\"\n")
      target_link_options(app PRIVATE "LINKER:--wrap=${_name}")
    endforeach()
    string(APPEND _stub_code ");\n")
    set(_stubs "${CMAKE_BINARY_DIR}/vtable_stubs.c")
    file(WRITE "${_stubs}.new" "${_stub_code}")
    configure_file("${_stubs}.new" "${_stubs}" COPYONLY)
    target_sources(app PRIVATE "${_stubs}")
    set_source_files_properties("${_stubs}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_stub_list}")
  endif()
  # The functions a start runs (their sections in cmake/start_order.txt, written by
  # scripts/record-start-order) side by side at the front of the library's code: scattered
  # among the rest, the ~1 MB of them had the kernel map nearly all of the library's 10 MB of
  # code, 64 kB around each page touched. Every function has a section of its own in this tree
  # (QvToolchain.cmake); the linker's own script for this link, with the list first in its
  # .text, places them.
  set(_order "${CMAKE_SOURCE_DIR}/cmake/start_order.txt")
  if(NOT QV_SANITIZE AND EXISTS "${_order}")
    set(_probe "${CMAKE_BINARY_DIR}/start_order_probe.c")
    file(WRITE "${_probe}" "int qv_start_order_probe(void) { return 0; }\n")
    execute_process(
      COMMAND ${CMAKE_C_COMPILER} -shared -fPIC -fuse-ld=bfd -Wl,-z,pack-relative-relocs -Wl,--verbose
              "${_probe}" -o "${CMAKE_BINARY_DIR}/start_order_probe.so"
      OUTPUT_VARIABLE _verbose RESULT_VARIABLE _probed ERROR_QUIET)
    set(_rule "==================================================\n")
    set(_text "  .text           :\n  {\n")
    string(FIND "${_verbose}" "${_rule}" _from)
    string(FIND "${_verbose}" "${_rule}" _to REVERSE)
    string(FIND "${_verbose}" "${_text}" _at)
    if(_probed EQUAL 0 AND _from GREATER -1 AND _to GREATER _from AND _at GREATER _from AND _at LESS _to)
      string(LENGTH "${_rule}" _skip)
      math(EXPR _from "${_from} + ${_skip}")
      math(EXPR _length "${_to} - ${_from}")
      string(SUBSTRING "${_verbose}" ${_from} ${_length} _default)
      file(STRINGS "${_order}" _sections)
      set(_list "")
      foreach(_s IN LISTS _sections)
        string(APPEND _list "    *(${_s})\n")
      endforeach()
      string(REPLACE "${_text}" "${_text}${_list}" _script_text "${_default}")
      set(_script "${CMAKE_BINARY_DIR}/start_order.ld")
      file(WRITE "${_script}.new" "${_script_text}")
      configure_file("${_script}.new" "${_script}" COPYONLY)
      target_link_options(app PRIVATE "-Wl,-T,${_script}")
      set_property(TARGET app APPEND PROPERTY LINK_DEPENDS "${_script}")
    else()
      message(WARNING "The linker's own script could not be read: libapp.so keeps its code in the compiler's order")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_order}")
  endif()
  qv_use_pch(app)
  set_target_properties(app PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${QV_BUNDLE_DIR}/lib"
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
endfunction()

function(qv_copy_assets)
  set(_dest "${QV_BUNDLE_DIR}/data/${QV_ASSET_FOLDER}/assets")
  file(GLOB_RECURSE _assets CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/assets/*")
  set(_outs "")
  foreach(_a IN LISTS _assets)
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}/assets" "${_a}")
    set(_out "${_dest}/${_rel}")
    add_custom_command(OUTPUT "${_out}" COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_a}" "${_out}"
      DEPENDS "${_a}" VERBATIM)
    list(APPEND _outs "${_out}")
  endforeach()
  add_custom_target(bundle_assets ALL DEPENDS ${_outs})
endfunction()
