// A library whose relocation table spans many pages: every entry of the table below is bound by
// the loader to a symbol of another library (the C library's `environ`), one relocation each.
#include <array>
#include <cstddef>
#include <utility>

extern "C" char** environ;

namespace {

using Entry = char***;

template <std::size_t... I>
constexpr std::array<Entry, sizeof...(I)> environTable(std::index_sequence<I...>) {
  return {((void)I, &environ)...};
}

const std::array<Entry, 4096> table = environTable(std::make_index_sequence<4096>{});

}  // namespace

extern "C" __attribute__((visibility("default"))) std::size_t qv_test_table_size() { return table.size(); }
extern "C" __attribute__((visibility("default"))) char*** qv_test_table_entry(std::size_t i) { return table.at(i); }
