#include "engine/loaded_library_pages.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" char** environ;

namespace qv::engine {
namespace {

// The library's relocation table as the loader sees it (DT_RELA and its size; a link without
// lazy binding keeps no PLT table in this library).
struct RelaTable {
  std::uintptr_t start = 0;
  std::size_t size = 0;
};

RelaTable relaTableOf(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return {};
  RelaTable table;
  for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_RELA) table.start = entry->d_un.d_ptr;
    if (entry->d_tag == DT_RELASZ) table.size = entry->d_un.d_val;
  }
  if (table.start < map->l_addr) table.start += map->l_addr;
  return table;
}

// How many of the pages in [start, end) are mapped in this process (/proc/self/pagemap).
std::size_t presentPages(std::uintptr_t start, std::uintptr_t end) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t present = 0;
  for (std::uintptr_t p = start / page * page; p < end; p += page) {
    std::uint64_t bits = 0;
    if (pread(fd, &bits, sizeof bits, static_cast<off_t>(p / page * sizeof bits)) == sizeof bits && (bits >> 63) != 0) {
      ++present;
    }
  }
  close(fd);
  return present;
}

class ReleaseRelocationTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(QV_TEST_RELOCATIONS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    table_ = relaTableOf(handle_);
    // 4096 bound entries of 24 bytes: some 24 pages of table.
    ASSERT_GT(table_.size, 20u * 4096u);
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }

  void* handle_ = nullptr;
  RelaTable table_;
};

TEST_F(ReleaseRelocationTablesTest, TheTablesPagesLeaveTheProcessAndTheLibraryStillWorks) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t innerStart = (table_.start + page - 1) / page * page;
  const std::uintptr_t innerEnd = (table_.start + table_.size) / page * page;
  const std::size_t innerPages = (innerEnd - innerStart) / page;
  // The loader read the whole table while it bound the library.
  ASSERT_EQ(presentPages(innerStart, innerEnd), innerPages);
  const std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(table_.start),
                                          reinterpret_cast<const unsigned char*>(table_.start + table_.size));

  const std::size_t released = releaseRelocationTables(handle_);

  EXPECT_GE(released, innerPages * page);
  EXPECT_EQ(presentPages(innerStart, innerEnd), 0u);
  // What the loader bound stays bound.
  using Size = std::size_t (*)();
  using EntryAt = char*** (*)(std::size_t);
  auto size = reinterpret_cast<Size>(dlsym(handle_, "qv_test_table_size"));
  auto entryAt = reinterpret_cast<EntryAt>(dlsym(handle_, "qv_test_table_entry"));
  ASSERT_TRUE(size && entryAt);
  ASSERT_EQ(size(), 4096u);
  for (std::size_t i = 0; i < size(); i += 511) EXPECT_EQ(entryAt(i), &environ) << i;
  // A page read again comes back from the file as it was.
  EXPECT_EQ(std::memcmp(before.data(), reinterpret_cast<const void*>(table_.start), before.size()), 0);
}

TEST_F(ReleaseRelocationTablesTest, ASecondReleaseDoesNoHarmAndNoHandleReleasesNothing) {
  ASSERT_GT(releaseRelocationTables(handle_), 0u);
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Released pages are released again without harm (madvise of unmapped pages), and stay out.
  releaseRelocationTables(handle_);
  EXPECT_EQ(presentPages((table_.start + page - 1) / page * page, (table_.start + table_.size) / page * page), 0u);
  EXPECT_EQ(releaseRelocationTables(nullptr), 0u);
}

}  // namespace
}  // namespace qv::engine
