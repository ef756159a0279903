// Judges a core library from its file alone, without loading it: whether it
// is a 64-bit little-endian x86-64 shared object whose parts the loader maps
// lie inside the file, and whether its dynamic symbols define given functions
// as the loader finds them (through the symbol hash table). Nothing of the
// library runs. The bytes come from outside (whatever lies under "cores/"):
// every offset and size is checked against the image before it is read.
// No state; any thread.
#include "core/core_runner.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Where the image's bytes come from: a buffer in memory, or an open file
// read piece by piece (a core may be tens of megabytes; the check reads a
// few kilobytes of it).
struct ElfImage {
  uint64_t size = 0;
  const unsigned char* data = nullptr;
  int fd = -1;
};

bool ReadAt(const ElfImage& image, uint64_t offset, void* out, uint64_t n) {
  if (offset > image.size || n > image.size - offset) return false;
  if (n == 0) return true;
  if (image.data) {
    memcpy(out, image.data + offset, n);
    return true;
  }
  unsigned char* to = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = pread(image.fd, to, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank under the check
    to += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

// The loadable segments, by which the dynamic table's addresses become file
// offsets; each one's file part was checked to lie inside the image.
struct ElfLayout {
  std::vector<Elf64_Phdr> loads;
  uint64_t symtab = 0, strtab = 0, strsz = 0, gnu_hash = 0, sysv_hash = 0;
  bool has_gnu_hash = false, has_sysv_hash = false;
};

// The file offset of n bytes at address addr, when the file part of one
// loadable segment holds all of them.
bool AddressToOffset(const ElfLayout& layout, uint64_t addr, uint64_t n, uint64_t* offset) {
  for (const Elf64_Phdr& p : layout.loads) {
    if (addr < p.p_vaddr) continue;
    const uint64_t into = addr - p.p_vaddr;
    if (into > p.p_filesz || n > p.p_filesz - into) continue;
    *offset = p.p_offset + into;
    return true;
  }
  return false;
}

bool ReadAddress(const ElfImage& image, const ElfLayout& layout, uint64_t addr, void* out, uint64_t n) {
  uint64_t offset = 0;
  return AddressToOffset(layout, addr, n, &offset) && ReadAt(image, offset, out, n);
}

// Address addr + count entries of size bytes, when it does not wrap.
bool Advance(uint64_t addr, uint64_t count, uint64_t size, uint64_t* out) {
  if (count != 0 && size > UINT64_MAX / count) return false;
  if (addr > UINT64_MAX - count * size) return false;
  *out = addr + count * size;
  return true;
}

const char kInvalidSymbols[] = "tabela de simbolos dinamicos invalida";

// Checks the header and the program headers and reads the dynamic table.
bool ReadLayout(const ElfImage& image, ElfLayout* layout, std::string* why) {
  unsigned char ident[EI_NIDENT] = {};
  if (!ReadAt(image, 0, ident, SELFMAG) || memcmp(ident, ELFMAG, SELFMAG) != 0) {
    *why = "nao e um arquivo ELF";
    return false;
  }
  if (!ReadAt(image, 0, ident, EI_NIDENT)) {
    *why = "arquivo truncado";
    return false;
  }
  if (ident[EI_CLASS] != ELFCLASS64) {
    *why = ident[EI_CLASS] == ELFCLASS32 ? "ELF de 32 bits" : "classe ELF invalida";
    return false;
  }
  if (ident[EI_DATA] != ELFDATA2LSB) {
    *why = ident[EI_DATA] == ELFDATA2MSB ? "ELF big-endian" : "ordem de bytes ELF invalida";
    return false;
  }
  Elf64_Ehdr header;
  if (!ReadAt(image, 0, &header, sizeof header)) {
    *why = "arquivo truncado";
    return false;
  }
  if (ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT) {
    *why = "versao ELF invalida";
    return false;
  }
  if (header.e_machine != EM_X86_64) {
    *why = "arquitetura " + std::to_string(header.e_machine) + ", nao x86-64";
    return false;
  }
  if (header.e_type != ET_DYN) {
    *why = "ELF tipo " + std::to_string(header.e_type) + ", nao e biblioteca compartilhada";
    return false;
  }
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
    *why = "tabela de segmentos invalida";
    return false;
  }
  const uint64_t phdrs_size = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (header.e_phoff > image.size || phdrs_size > image.size - header.e_phoff) {
    *why = "arquivo truncado";
    return false;
  }
  std::vector<Elf64_Phdr> phdrs(header.e_phnum);
  if (!ReadAt(image, header.e_phoff, phdrs.data(), phdrs_size)) {
    *why = "arquivo truncado";
    return false;
  }
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& p : phdrs) {
    if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC) continue;
    // The loader maps these from the file: a part past its end would fault
    // the first time it is touched.
    if (p.p_offset > image.size || p.p_filesz > image.size - p.p_offset) {
      *why = "arquivo truncado";
      return false;
    }
    if (p.p_type == PT_LOAD) layout->loads.push_back(p);
    else if (!dynamic) dynamic = &p;
  }
  if (layout->loads.empty()) {
    *why = "sem segmentos carregaveis";
    return false;
  }
  if (!dynamic) {
    *why = "sem segmento dinamico";
    return false;
  }

  // A real table holds a few dozen entries; the bound keeps a hostile size
  // from costing memory.
  const uint64_t kMaxDynamicEntries = 1 << 16;
  const uint64_t entries = std::min<uint64_t>(dynamic->p_filesz / sizeof(Elf64_Dyn), kMaxDynamicEntries);
  std::vector<Elf64_Dyn> table(entries);
  if (!ReadAt(image, dynamic->p_offset, table.data(), entries * sizeof(Elf64_Dyn))) {
    *why = "arquivo truncado";
    return false;
  }
  bool has_symtab = false, has_strtab = false, has_strsz = false;
  for (const Elf64_Dyn& d : table) {
    if (d.d_tag == DT_NULL) break;
    const uint64_t v = d.d_un.d_val;
    switch (d.d_tag) {
      case DT_SYMTAB: layout->symtab = v; has_symtab = true; break;
      case DT_STRTAB: layout->strtab = v; has_strtab = true; break;
      case DT_STRSZ: layout->strsz = v; has_strsz = true; break;
      case DT_GNU_HASH: layout->gnu_hash = v; layout->has_gnu_hash = true; break;
      case DT_HASH: layout->sysv_hash = v; layout->has_sysv_hash = true; break;
      case DT_SYMENT:
        if (v != sizeof(Elf64_Sym)) {
          *why = kInvalidSymbols;
          return false;
        }
        break;
      default: break;
    }
  }
  if (!has_symtab || !has_strtab || !has_strsz || (!layout->has_gnu_hash && !layout->has_sysv_hash)) {
    *why = "sem tabela de simbolos dinamicos";
    return false;
  }
  return true;
}

uint32_t GnuHash(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) h = h * 33 + *c;
  return h;
}

uint32_t SysvHash(const char* name) {
  uint32_t h = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c) {
    h = (h << 4) + *c;
    const uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

enum class Match { kNo, kYes, kBroken };

// Whether symbol index is a defined, exported function named name, as the
// loader's lookup would take it.
Match SymbolIs(const ElfImage& image, const ElfLayout& layout, uint64_t index, const char* name) {
  uint64_t addr = 0;
  Elf64_Sym sym;
  if (!Advance(layout.symtab, index, sizeof(Elf64_Sym), &addr) || !ReadAddress(image, layout, addr, &sym, sizeof sym))
    return Match::kBroken;
  const unsigned type = ELF64_ST_TYPE(sym.st_info), bind = ELF64_ST_BIND(sym.st_info);
  if (sym.st_shndx == SHN_UNDEF || sym.st_value == 0) return Match::kNo;
  // Code labels of assembly sources often carry no type; data is no entry point.
  if (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_NOTYPE) return Match::kNo;
  if (bind != STB_GLOBAL && bind != STB_WEAK) return Match::kNo;
  // The name with its terminating zero must lie inside the string table.
  const uint64_t length = strlen(name) + 1;
  if (sym.st_name > layout.strsz || length > layout.strsz - sym.st_name) return Match::kNo;
  char text[64];
  if (length > sizeof text) return Match::kNo;
  if (!Advance(layout.strtab, sym.st_name, 1, &addr) || !ReadAddress(image, layout, addr, text, length))
    return Match::kBroken;
  return memcmp(text, name, length) == 0 ? Match::kYes : Match::kNo;
}

// Real chains hold a handful of symbols; the bound ends a hostile table's
// walk through a file of zeros.
const uint32_t kMaxChainWalk = 1 << 16;

Match FindInGnuHash(const ElfImage& image, const ElfLayout& layout, const char* name) {
  uint32_t head[4];  // bucket count, first hashed symbol, bloom words, bloom shift
  if (!ReadAddress(image, layout, layout.gnu_hash, head, sizeof head) || head[0] == 0) return Match::kBroken;
  const uint32_t hash = GnuHash(name);
  uint64_t buckets = 0, chains = 0, at = 0;
  if (!Advance(layout.gnu_hash + 0, 1, sizeof head, &buckets) || !Advance(buckets, head[2], 8, &buckets) ||
      !Advance(buckets, head[0], 4, &chains) || !Advance(buckets, hash % head[0], 4, &at))
    return Match::kBroken;
  uint32_t index = 0;
  if (!ReadAddress(image, layout, at, &index, sizeof index)) return Match::kBroken;
  if (index == 0) return Match::kNo;
  if (index < head[1]) return Match::kBroken;
  for (uint32_t walked = 0; walked < kMaxChainWalk; ++walked, ++index) {
    uint32_t link = 0;
    if (!Advance(chains, uint64_t{index} - head[1], 4, &at) || !ReadAddress(image, layout, at, &link, sizeof link))
      return Match::kBroken;
    if ((link | 1) == (hash | 1)) {
      const Match m = SymbolIs(image, layout, index, name);
      if (m != Match::kNo) return m;
    }
    if (link & 1) return Match::kNo;
  }
  return Match::kBroken;
}

Match FindInSysvHash(const ElfImage& image, const ElfLayout& layout, const char* name) {
  uint32_t head[2];  // bucket count, chain count (= symbol count)
  if (!ReadAddress(image, layout, layout.sysv_hash, head, sizeof head) || head[0] == 0) return Match::kBroken;
  uint64_t buckets = 0, chains = 0, at = 0;
  if (!Advance(layout.sysv_hash, 1, sizeof head, &buckets) || !Advance(buckets, head[0], 4, &chains) ||
      !Advance(buckets, SysvHash(name) % head[0], 4, &at))
    return Match::kBroken;
  uint32_t index = 0;
  if (!ReadAddress(image, layout, at, &index, sizeof index)) return Match::kBroken;
  // A chain that loops would never reach the end: it may visit each symbol once.
  for (uint32_t walked = 0; index != STN_UNDEF; ++walked) {
    if (index >= head[1] || walked >= head[1] || walked >= kMaxChainWalk) return Match::kBroken;
    const Match m = SymbolIs(image, layout, index, name);
    if (m != Match::kNo) return m;
    if (!Advance(chains, index, 4, &at) || !ReadAddress(image, layout, at, &index, sizeof index)) return Match::kBroken;
  }
  return Match::kNo;
}

CoreElfVerdict CheckImage(const ElfImage& image, const char* const* required, size_t count, std::string* detail) {
  std::string why;
  ElfLayout layout;
  if (!ReadLayout(image, &layout, &why)) {
    if (detail) *detail = why;
    return kCoreElfNotALibrary;
  }
  for (size_t i = 0; i < count; ++i) {
    const char* name = required[i];
    if (!name) continue;
    // The loader looks a name up in the GNU table when there is one.
    const Match m = layout.has_gnu_hash ? FindInGnuHash(image, layout, name) : FindInSysvHash(image, layout, name);
    if (m == Match::kBroken) {
      if (detail) *detail = kInvalidSymbols;
      return kCoreElfNotALibrary;
    }
    if (m == Match::kNo) {
      if (detail) *detail = name;
      return kCoreElfMissingFunction;
    }
  }
  if (detail) detail->clear();
  return kCoreElfLoadable;
}

}  // namespace

CoreElfVerdict CoreElfCheckImage(const unsigned char* data, size_t size, const char* const* required, size_t count,
                                 std::string* detail) {
  ElfImage image;
  image.data = data;
  image.size = data ? size : 0;
  return CheckImage(image, required, count, detail);
}

CoreElfVerdict CoreElfCheckFile(const char* path, const char* const* required, size_t count, std::string* detail) {
  if (!path) {
    if (detail) *detail = "sem caminho";
    return kCoreElfNotALibrary;
  }
  // Links are followed as the loader follows them; a dangling one or a loop
  // fails here. Anything but a plain file is refused before it is opened:
  // opening a FIFO waits for a writer, opening a device may act on it.
  struct stat st;
  if (stat(path, &st) != 0) {
    if (detail) *detail = "nao abre: " + std::generic_category().message(errno);
    return kCoreElfNotALibrary;
  }
  if (!S_ISREG(st.st_mode)) {
    if (detail) *detail = "nao e um arquivo comum";
    return kCoreElfNotALibrary;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (detail) *detail = "nao abre: " + std::generic_category().message(errno);
    return kCoreElfNotALibrary;
  }
  CoreElfVerdict verdict = kCoreElfNotALibrary;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (detail) *detail = "nao e um arquivo comum";
  } else {
    ElfImage image;
    image.fd = fd;
    image.size = static_cast<uint64_t>(st.st_size);
    verdict = CheckImage(image, required, count, detail);
  }
  close(fd);
  return verdict;
}
