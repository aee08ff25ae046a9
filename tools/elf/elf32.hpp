// A small reader for ELF32 little-endian MIPS files: the header, the program headers, the section
// headers with their names and the symbol table. Every offset, size and index in the file is
// checked against the file before it is used, so a damaged file gives an error, never a read
// outside the bytes.
#ifndef MARLUNE_ELF_ELF32_HPP
#define MARLUNE_ELF_ELF32_HPP

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"

namespace marlune::elf {

// The format's numbers, as the system's <elf.h> gives them.
inline constexpr std::size_t kHeaderSize = sizeof(Elf32_Ehdr);
inline constexpr std::size_t kProgramHeaderSize = sizeof(Elf32_Phdr);
inline constexpr std::size_t kSectionHeaderSize = sizeof(Elf32_Shdr);
inline constexpr std::size_t kSymbolSize = sizeof(Elf32_Sym);

inline constexpr std::uint8_t kClass32 = ELFCLASS32;
inline constexpr std::uint8_t kDataLittleEndian = ELFDATA2LSB;
inline constexpr std::uint8_t kVersionCurrent = EV_CURRENT;
inline constexpr std::uint16_t kMachineMips = EM_MIPS;

inline constexpr std::uint16_t kTypeRelocatable = ET_REL;
inline constexpr std::uint16_t kTypeExecutable = ET_EXEC;

inline constexpr std::uint32_t kSegmentNull = PT_NULL;
inline constexpr std::uint32_t kSegmentLoad = PT_LOAD;
inline constexpr std::uint32_t kSegmentReadable = PF_R;
inline constexpr std::uint32_t kSegmentWritable = PF_W;
inline constexpr std::uint32_t kSegmentExecutable = PF_X;

inline constexpr std::uint32_t kSectionNull = SHT_NULL;
inline constexpr std::uint32_t kSectionProgBits = SHT_PROGBITS;
inline constexpr std::uint32_t kSectionSymbolTable = SHT_SYMTAB;
inline constexpr std::uint32_t kSectionStringTable = SHT_STRTAB;
inline constexpr std::uint32_t kSectionNoBits = SHT_NOBITS;

inline constexpr std::uint16_t kSectionIndexUndefined = SHN_UNDEF;
inline constexpr std::uint16_t kSectionIndexAbsolute = SHN_ABS;

inline constexpr std::uint8_t kBindingLocal = STB_LOCAL;
inline constexpr std::uint8_t kBindingGlobal = STB_GLOBAL;
inline constexpr std::uint8_t kSymbolNoType = STT_NOTYPE;
inline constexpr std::uint8_t kSymbolObject = STT_OBJECT;
inline constexpr std::uint8_t kSymbolFunction = STT_FUNC;
inline constexpr std::uint8_t kSymbolSection = STT_SECTION;

struct FileHeader {
  std::uint8_t ident[16];
  std::uint16_t type;
  std::uint16_t machine;
  std::uint32_t version;
  std::uint32_t entry;
  std::uint32_t program_header_offset;
  std::uint32_t section_header_offset;
  std::uint32_t flags;
  std::uint16_t header_size;
  std::uint16_t program_header_entry_size;
  std::uint16_t program_header_count;
  std::uint16_t section_header_entry_size;
  std::uint16_t section_header_count;
  std::uint16_t section_name_table_index;
};

struct ProgramHeader {
  std::uint32_t type;
  std::uint32_t offset;
  std::uint32_t virtual_address;
  std::uint32_t physical_address;
  std::uint32_t file_size;
  std::uint32_t memory_size;
  std::uint32_t flags;
  std::uint32_t alignment;
};

struct SectionHeader {
  std::string name;  // from the section name table; empty when the file has none
  std::uint32_t name_offset;
  std::uint32_t type;
  std::uint32_t flags;
  std::uint32_t address;
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t link;
  std::uint32_t info;
  std::uint32_t alignment;
  std::uint32_t entry_size;
};

struct Symbol {
  std::string name;
  std::uint32_t name_offset;
  std::uint32_t value;
  std::uint32_t size;
  std::uint8_t info;
  std::uint8_t other;
  std::uint16_t section_index;

  std::uint8_t binding() const { return info >> 4; }
  std::uint8_t type() const { return info & 0x0F; }
};

// A parsed file. It keeps its own copy of the bytes, so the spans it hands out stay valid for as
// long as the File lives.
class File {
 public:
  // Parses and checks the whole file: the header (magic, 32-bit class, little-endian data,
  // version, EM_MIPS), the program header table and every segment's file bytes, the section
  // header table and every section's bytes, the section names, and the first symbol table with
  // its string table. The first problem found is the error.
  static Result<File> parse(std::vector<std::uint8_t> bytes);

  const FileHeader& header() const { return header_; }
  const std::vector<ProgramHeader>& program_headers() const { return program_headers_; }
  const std::vector<SectionHeader>& sections() const { return sections_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }  // entry 0 included

  // The first symbol, or section, of that name; nullptr when there is none.
  const Symbol* find_symbol(std::string_view name) const;
  const SectionHeader* find_section(std::string_view name) const;

  // The file bytes of a segment (p_filesz of them) or of a section (none for SHT_NOBITS).
  std::span<const std::uint8_t> segment_bytes(const ProgramHeader& segment) const;
  std::span<const std::uint8_t> section_bytes(const SectionHeader& section) const;
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  File() = default;

  std::vector<std::uint8_t> bytes_;
  FileHeader header_{};
  std::vector<ProgramHeader> program_headers_;
  std::vector<SectionHeader> sections_;
  std::vector<Symbol> symbols_;
};

}  // namespace marlune::elf

#endif
