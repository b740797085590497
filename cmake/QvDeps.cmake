# The Debian packages the client builds on, as targets named qv::<name>.
find_package(PkgConfig REQUIRED)
function(qv_pkg name)
  pkg_check_modules(QV_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(qv::${name} ALIAS PkgConfig::QV_PKG_${name})
endfunction()

qv_pkg(glib glib-2.0 gobject-2.0)
qv_pkg(gio gio-2.0 gio-unix-2.0)
qv_pkg(gtk gtk+-3.0)
qv_pkg(gtkmm gtkmm-3.0)
qv_pkg(soup libsoup-3.0)
qv_pkg(nghttp2 libnghttp2)
qv_pkg(secret libsecret-1)
qv_pkg(icu icu-uc icu-i18n)
qv_pkg(pcre2 libpcre2-8)
qv_pkg(cmark libcmark)
qv_pkg(rsvg librsvg-2.0)
qv_pkg(qrencode libqrencode)
qv_pkg(ssl libcrypto libssl)
# Tests and benchmarks write large PNG fixtures row by row.
qv_pkg(zlib zlib)

find_package(nlohmann_json 3 REQUIRED)
# json.hpp defines its string literals (`"..."_json`, `"..."_json_pointer`) as inline functions,
# whose bodies name the parser: g++ then instantiates the whole parser at the end of every unit
# that includes the header, used or not, and the precompiled header cannot hold that work (g++
# writes it before it instantiates). That was ~1.1 CPU-s of each of the ~600 units a tree. The
# build reads a copy of the header in which the two literals are templates, instantiated only
# where a literal is written, same syntax, same result; a json.hpp without those exact lines is
# read as it is.
get_target_property(_qv_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(QV_JSON_HPP nlohmann/json.hpp PATHS ${_qv_json_includes} NO_DEFAULT_PATH NO_CACHE)
if(QV_JSON_HPP)
  file(READ "${QV_JSON_HPP}" _qv_json)
  set(_qv_json_literals [=[
JSON_HEDLEY_NON_NULL(1)
inline nlohmann::json operator "" _json(const char* s, std::size_t n)
{
    return nlohmann::json::parse(s, s + n);
}

/// @brief user-defined string literal for JSON pointer
/// @sa https://json.nlohmann.me/api/basic_json/operator_literal_json_pointer/
JSON_HEDLEY_NON_NULL(1)
inline nlohmann::json::json_pointer operator "" _json_pointer(const char* s, std::size_t n)
{
    return nlohmann::json::json_pointer(std::string(s, n));
}
]=])
  set(_qv_json_literal_templates [=[
// Rewritten by the build (cmake/QvDeps.cmake): templates, so that the parser is instantiated
// only where a literal is written.
template<std::size_t N>
struct qv_json_literal_text
{
    char text[N];
    constexpr qv_json_literal_text(const char (&s)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            text[i] = s[i];
        }
    }
};

template<qv_json_literal_text L>
nlohmann::json operator "" _json()
{
    return nlohmann::json::parse(L.text, L.text + sizeof(L.text) - 1);
}

template<qv_json_literal_text L>
nlohmann::json::json_pointer operator "" _json_pointer()
{
    return nlohmann::json::json_pointer(std::string(L.text, sizeof(L.text) - 1));
}
]=])
  string(FIND "${_qv_json}" "${_qv_json_literals}" _qv_at)
  if(_qv_at GREATER -1)
    string(REPLACE "${_qv_json_literals}" "${_qv_json_literal_templates}" _qv_json "${_qv_json}")
    set(_qv_json_dir "${CMAKE_BINARY_DIR}/generated/json")
    file(WRITE "${_qv_json_dir}/nlohmann/json.hpp.new" "${_qv_json}")
    configure_file("${_qv_json_dir}/nlohmann/json.hpp.new" "${_qv_json_dir}/nlohmann/json.hpp" COPYONLY)
    # Ahead of the system's copy; its own includes (nlohmann/detail/...) still come from there.
    include_directories(BEFORE SYSTEM "${_qv_json_dir}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QV_JSON_HPP}")
  else()
    message(STATUS "json.hpp's string literals are not the expected ones: the header is read as it is")
  endif()
endif()
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
if(QV_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QV_BENCH)
  find_package(benchmark QUIET)
endif()
