/*
 * Turns the bytes of an ELF file into header tables, named sections and symbols, and gives up at
 * the first inconsistency. File::parse() first takes over the bytes, then goes through the file
 * header, program headers, section headers, section names and symbols in that order, since each
 * step relies on what the earlier ones checked. String tables, for example, are sliced only after
 * the section ranges are known to fit. Fields are assembled byte by byte, so the host's byte order
 * and alignment do not matter. The lookups and slices used afterwards repeat no range checks and
 * depend on parse() having made them.
 */
#include "elf/elf32.hpp"

#include <cinttypes>
#include <cstring>
#include <optional>

namespace marlune::elf {
namespace {

// Takes the low byte from the lower address: 34 12 gives 0x1234. The caller must know that at + 1
// lies in the span, as operator[] is not required to check.
std::uint16_t load16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Each byte becomes unsigned before its shift; as a promoted int, a top byte of 0x80 or more would
// be shifted into the sign bit.
std::uint32_t load32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Offsets and sizes are added in 64 bits, so that no sum of two 32-bit fields can wrap.
bool fits(std::uint64_t offset, std::uint64_t size, std::size_t file_size) {
  // The first test keeps the subtraction from going below zero. In a 148-byte file, 96 bytes at
  // offset 52 just fit and 97 do not; an empty range may start at the very end.
  return offset <= file_size && size <= file_size - offset;
}

// Reads fixed offsets up to byte 51, so parse() calls it only after the size, class and byte-order
// checks.
FileHeader read_header(std::span<const std::uint8_t> b) {
  FileHeader h{};
  std::memcpy(h.ident, b.data(), sizeof h.ident);
  h.type = load16(b, 16);
  h.machine = load16(b, 18);
  h.version = load32(b, 20);
  h.entry = load32(b, 24);
  h.program_header_offset = load32(b, 28);
  h.section_header_offset = load32(b, 32);
  h.flags = load32(b, 36);
  h.header_size = load16(b, 40);
  h.program_header_entry_size = load16(b, 42);
  h.program_header_count = load16(b, 44);
  h.section_header_entry_size = load16(b, 46);
  h.section_header_count = load16(b, 48);
  h.section_name_table_index = load16(b, 50);
  return h;
}

ProgramHeader read_program_header(std::span<const std::uint8_t> b, std::size_t at) {
  return ProgramHeader{load32(b, at),      load32(b, at + 4),  load32(b, at + 8),
                       load32(b, at + 12), load32(b, at + 16), load32(b, at + 20),
                       load32(b, at + 24), load32(b, at + 28)};
}

// The name stays empty here, because the table that holds it can be located only once the section
// headers are read.
SectionHeader read_section_header(std::span<const std::uint8_t> b, std::size_t at) {
  SectionHeader s{};
  s.name_offset = load32(b, at);
  s.type = load32(b, at + 4);
  s.flags = load32(b, at + 8);
  s.address = load32(b, at + 12);
  s.offset = load32(b, at + 16);
  s.size = load32(b, at + 20);
  s.link = load32(b, at + 24);
  s.info = load32(b, at + 28);
  s.alignment = load32(b, at + 32);
  s.entry_size = load32(b, at + 36);
  return s;
}

// A SHT_NOBITS section has a size in memory but no bytes in the file, so its offset and size must
// be neither tested against the file nor used to slice it.
bool has_file_bytes(const SectionHeader& s) {
  return s.type != kSectionNull && s.type != kSectionNoBits;
}

// The NUL-terminated string at `offset` in a string table, or nothing when the offset lies
// outside the table or no NUL ends the string inside it.
std::optional<std::string> string_at(std::span<const std::uint8_t> table, std::uint32_t offset) {
  if (offset >= table.size()) return std::nullopt;
  const auto* begin = table.data() + offset;
  // The search ends with the table, so an unterminated last name gives null instead of running on
  // into the bytes that follow.
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, table.size() - offset));
  if (nul == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
}

// A header table of `count` entries: each of the expected size, all inside the file.
Result<void> check_table(const char* what, std::uint16_t count, std::uint16_t entry_size,
                         std::size_t expected_entry_size, std::uint32_t offset,
                         std::size_t file_size) {
  // Without entries, the offset and entry size describe nothing and are left unchecked.
  if (count == 0) return {};
  if (entry_size != expected_entry_size) {
    return fail("%s entry size %u, expected %zu", what, entry_size, expected_entry_size);
  }
  if (!fits(offset, std::uint64_t{count} * expected_entry_size, file_size)) {
    return fail("%s table (%u entries at offset %#" PRIx32
                ") runs past the end of the file (%zu bytes)",
                what, count, offset, file_size);
  }
  return {};
}

}  // namespace

Result<File> File::parse(std::vector<std::uint8_t> bytes) {
  File file;
  file.bytes_ = std::move(bytes);
  const std::span<const std::uint8_t> b = file.bytes_;
  const std::size_t size = b.size();

  if (size < kHeaderSize) {
    return fail("truncated ELF header: the file has %zu bytes, the header takes %zu", size,
                kHeaderSize);
  }
  if (std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) {
    return Failure{"not an ELF file: bad magic bytes"};
  }
  // Class and byte order are settled before any wider field is read: the offsets and load
  // functions hold only for 32-bit little-endian files.
  if (b[4] != kClass32) return fail("not a 32-bit ELF file (EI_CLASS %u)", b[4]);
  if (b[5] != kDataLittleEndian) return fail("not a little-endian ELF file (EI_DATA %u)", b[5]);
  if (b[6] != kVersionCurrent) return fail("unknown ELF version (EI_VERSION %u)", b[6]);
  file.header_ = read_header(b);
  const FileHeader& h = file.header_;
  if (h.machine != kMachineMips) return fail("not a MIPS ELF file (e_machine %u)", h.machine);

  if (Result<void> table = check_table("program header", h.program_header_count,
                                        h.program_header_entry_size, kProgramHeaderSize,
                                        h.program_header_offset, size);
      !table) {
    return Failure{table.error()};
  }
  for (std::size_t i = 0; i < h.program_header_count; ++i) {
    ProgramHeader p = read_program_header(b, h.program_header_offset + i * kProgramHeaderSize);
    // A PT_NULL entry skips the range check but is still stored, so positions in program_headers_
    // match those in the file.
    if (p.type != kSegmentNull && !fits(p.offset, p.file_size, size)) {
      return fail("segment %zu: its %#" PRIx32 " file bytes at offset %#" PRIx32
                  " run past the end of the file (%zu bytes)",
                  i, p.file_size, p.offset, size);
    }
    file.program_headers_.push_back(p);
  }

  if (Result<void> table = check_table("section header", h.section_header_count,
                                        h.section_header_entry_size, kSectionHeaderSize,
                                        h.section_header_offset, size);
      !table) {
    return Failure{table.error()};
  }
  for (std::size_t i = 0; i < h.section_header_count; ++i) {
    SectionHeader s = read_section_header(b, h.section_header_offset + i * kSectionHeaderSize);
    if (has_file_bytes(s) && !fits(s.offset, s.size, size)) {
      return fail("section %zu: its %#" PRIx32 " bytes at offset %#" PRIx32
                  " run past the end of the file (%zu bytes)",
                  i, s.size, s.offset, size);
    }
    // Unused headers are kept too, because the name table index and the link field select sections
    // by position.
    file.sections_.push_back(s);
  }

  // Section names. An index of 0 (SHN_UNDEF) means the file has no section name table.
  const std::uint16_t names_index = h.section_name_table_index;
  if (!file.sections_.empty() && names_index != kSectionIndexUndefined) {
    if (names_index >= file.sections_.size()) {
      return fail("section name table index %u is beyond the %zu sections", names_index,
                  file.sections_.size());
    }
    if (file.sections_[names_index].type != kSectionStringTable) {
      return fail("section name table (section %u) is not a string table", names_index);
    }
    // This slice is in range because the loop above has checked the section; string_at() then
    // guards each name inside it.
    const auto names = file.section_bytes(file.sections_[names_index]);
    for (std::size_t i = 0; i < file.sections_.size(); ++i) {
      auto name = string_at(names, file.sections_[i].name_offset);
      if (!name) {
        return fail("section %zu: name offset %#" PRIx32
                    " does not hold a terminated name in the section name table (%zu bytes)",
                    i, file.sections_[i].name_offset, names.size());
      }
      file.sections_[i].name = std::move(*name);
    }
  }

  // The symbol table: the first SHT_SYMTAB section, with the string table it links to.
  for (std::size_t i = 0; i < file.sections_.size(); ++i) {
    const SectionHeader& table = file.sections_[i];
    if (table.type != kSectionSymbolTable) continue;
    if (table.entry_size != kSymbolSize) {
      return fail("symbol table (section %zu): entry size %" PRIu32 ", expected %zu", i,
                  table.entry_size, kSymbolSize);
    }
    // The loop below reads whole 16-byte entries. A size of 40 would leave 8 bytes over, and the
    // third entry would be read past the table's end.
    if (table.size % kSymbolSize != 0) {
      return fail("symbol table (section %zu): size %#" PRIx32 " is not a whole number of entries",
                  i, table.size);
    }
    // The bound is tested first, so the type lookup cannot index past sections_.
    if (table.link >= file.sections_.size() ||
        file.sections_[table.link].type != kSectionStringTable) {
      return fail("symbol table (section %zu): its string table link %" PRIu32
                  " is not a string table",
                  i, table.link);
    }
    const auto strings = file.section_bytes(file.sections_[table.link]);
    const auto entries = file.section_bytes(table);
    for (std::size_t at = 0; at < entries.size(); at += kSymbolSize) {
      Symbol sym{};
      sym.name_offset = load32(entries, at);
      sym.value = load32(entries, at + 4);
      sym.size = load32(entries, at + 8);
      sym.info = entries[at + 12];
      sym.other = entries[at + 13];
      sym.section_index = load16(entries, at + 14);
      // Entry 0 gets the same check, so an empty string table fails the parse as soon as there is
      // one symbol.
      auto name = string_at(strings, sym.name_offset);
      if (!name) {
        return fail("symbol %zu: name offset %#" PRIx32
                    " does not hold a terminated name in the string table (%zu bytes)",
                    at / kSymbolSize, sym.name_offset, strings.size());
      }
      sym.name = std::move(*name);
      file.symbols_.push_back(std::move(sym));
    }
    // Later symbol tables are neither checked nor read.
    break;
  }

  return file;
}

// Scans in file order. The result points into symbols_, so it must not be used after the File is
// gone.
const Symbol* File::find_symbol(std::string_view name) const {
  for (const Symbol& s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const SectionHeader* File::find_section(std::string_view name) const {
  for (const SectionHeader& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Makes no check of its own: parse() has fitted the range of each segment except PT_NULL ones, so
// pass a header of another type taken from this File.
std::span<const std::uint8_t> File::segment_bytes(const ProgramHeader& segment) const {
  return std::span<const std::uint8_t>(bytes_).subspan(segment.offset, segment.file_size);
}

std::span<const std::uint8_t> File::section_bytes(const SectionHeader& section) const {
  // Returns before the slice, since parse() does not check the ranges of these sections.
  if (!has_file_bytes(section)) return {};
  return std::span<const std::uint8_t>(bytes_).subspan(section.offset, section.size);
}

}  // namespace marlune::elf
