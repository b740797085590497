/*
 * Finds the relocation tables of an already loaded ELF library and asks the kernel to drop the
 * whole pages they cover. The link map supplies the load address and dynamic section, and a walk
 * over the loaded objects' program headers confirms the match and collects the segments that are
 * not writable. The dynamic section then yields the tables, which are merged into ranges, trimmed
 * to page boundaries and dropped only when they lie inside one of those segments.
 */
#include "engine/loaded_library_pages.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace qv::engine {

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;

// The caller fills base and dynamic as the search key; findObject fills the other two fields on a
// match.
struct LoadedObject {
  ElfW(Addr) base = 0;
  const ElfW(Dyn)* dynamic = nullptr;
  std::vector<Range> readOnlySegments;
  bool found = false;
};

int findObject(dl_phdr_info* info, std::size_t, void* data) {
  auto& object = *static_cast<LoadedObject*>(data);
  if (info->dlpi_addr != object.base) return 0;
  const ElfW(Dyn)* dynamic = nullptr;
  std::vector<Range> readOnly;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
    // The header flags decide, so a segment mapped writable and made read-only after binding still
    // counts as writable.
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) == 0) readOnly.emplace_back(start, start + segment.p_memsz);
  }
  // Both addresses must agree before anything is stored. Returning 0 continues the walk, 1 ends
  // it.
  if (dynamic != object.dynamic) return 0;
  object.readOnlySegments = std::move(readOnly);
  object.found = true;
  return 1;
}

// The loader rewrites some address entries of a library's dynamic section to absolute addresses
// and leaves others as offsets from the load address; which ones is its own affair.
std::uintptr_t absolute(ElfW(Addr) value, ElfW(Addr) base) { return value >= base ? value : base + value; }

std::vector<Range> relocationTables(const LoadedObject& object) {
  ElfW(Addr) rela = 0, relaSize = 0, rel = 0, relSize = 0, relr = 0, relrSize = 0, plt = 0, pltSize = 0;
  for (const ElfW(Dyn)* entry = object.dynamic; entry->d_tag != DT_NULL; ++entry) {
    const ElfW(Addr) value = entry->d_un.d_ptr;
    switch (entry->d_tag) {
      case DT_RELA: rela = value; break;
      case DT_RELASZ: relaSize = value; break;
      case DT_REL: rel = value; break;
      case DT_RELSZ: relSize = value; break;
      case DT_RELR: relr = value; break;
      case DT_RELRSZ: relrSize = value; break;
      case DT_JMPREL: plt = value; break;
      case DT_PLTRELSZ: pltSize = value; break;
      default: break;
    }
  }
  std::vector<Range> tables;
  for (const auto& [address, size] : {std::pair{rela, relaSize}, {rel, relSize}, {relr, relrSize}, {plt, pltSize}}) {
    if (address == 0 || size == 0) continue;
    const std::uintptr_t start = absolute(address, object.base);
    tables.emplace_back(start, start + size);
  }
  // The linker puts the tables side by side, a few bytes of alignment apart: one range, so that
  // the pages they share are given back too.
  std::sort(tables.begin(), tables.end());
  std::vector<Range> merged;
  for (const auto& table : tables) {
    // With 4096-byte pages, 0x1000-0x1ff8 alone holds no whole page; merged with 0x2000-0x2800 it
    // yields page 0x1000. The max keeps a table nested in an earlier one from shortening the
    // range.
    if (!merged.empty() && table.first <= merged.back().second + 16) {
      merged.back().second = std::max(merged.back().second, table.second);
    } else {
      merged.push_back(table);
    }
  }
  return merged;
}

bool insideReadOnlySegment(const Range& range, const LoadedObject& object) {
  return std::any_of(object.readOnlySegments.begin(), object.readOnlySegments.end(), [&](const Range& segment) {
    return range.first >= segment.first && range.second <= segment.second;
  });
}

}  // namespace

std::size_t releaseRelocationTables(void* handle) {
  if (handle == nullptr) return 0;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) return 0;
  LoadedObject object;
  object.base = map->l_addr;
  object.dynamic = map->l_ld;
  dl_iterate_phdr(findObject, &object);
  if (!object.found) return 0;

  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::size_t released = 0;
  for (const auto& table : relocationTables(object)) {
    // Whole pages only: the first and the last page may hold other sections too.
    const std::uintptr_t start = (table.first + page - 1) / page * page;
    // The end rounds down as the start rounds up: with 4096-byte pages, 0x1234-0x5678 becomes
    // 0x2000-0x5000.
    const std::uintptr_t end = table.second / page * page;
    // A table without a whole page gives end <= start, and the unsigned length would wrap. The
    // segment check matters because MADV_DONTNEED discards private changes on writable pages.
    if (end <= start || !insideReadOnlySegment({start, end}, object)) continue;
    // A refused range adds nothing and the loop goes on. The sum counts address space, whether or
    // not its pages were resident.
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) released += end - start;
  }
  return released;
}

}  // namespace qv::engine
