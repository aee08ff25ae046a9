// marlune-mkimage: builds a bootable image file from a kernel (raw, or a ready .lzma stream).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/builder.hpp"

namespace fs = std::filesystem;
using namespace marlune::image;

namespace {

constexpr const char* kUsage =
    "usage: marlune-mkimage [options] KERNEL IMAGE_FILE\n"
    "Builds the image file IMAGE_FILE: the loader with KERNEL as its LZMA payload.\n"
    "\n"
    "  --lzma               KERNEL is a ready .lzma stream (the default for names ending .lzma)\n"
    "  --raw                KERNEL is a raw binary, compressed here (the default otherwise)\n"
    "  --lc N --lp N --pb N LZMA properties for a raw kernel (default lc 1, lp 2, pb 2)\n"
    "  --dict-size N        dictionary size for a raw kernel (default: the kernel's size)\n"
    "  --ram-size N         the board's RAM in bytes (default 64 MiB); prob_table must fit\n"
    "  --raw-image FILE     also write the raw image\n"
    "  --linked-loader FILE also write the linked loader, with its full symbol table\n"
    "  --loader-object FILE, --link-script FILE, --ld PROGRAM, --objcopy PROGRAM\n"
    "                       link inputs (default: those of this build)\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal; a K or M suffix multiplies by 1024.\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "marlune-mkimage: %s\n%s", message.c_str(), kUsage);
  std::exit(64);
}

bool parse_number(const char* text, uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 0);
  if (errno || end == text || *text == '-') return false;
  if (*end == 'K') value <<= 10, ++end;
  else if (*end == 'M') value <<= 20, ++end;
  return *end == '\0';
}

uint32_t number_arg(const char* option, const char* text, uint64_t max) {
  uint64_t value;
  if (!text || !parse_number(text, value) || value > max)
    usage_error(std::string(option) + " needs a number from 0 to " + std::to_string(max));
  return static_cast<uint32_t>(value);
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes each output beside its final name first and renames only when all are written, so a
// failure leaves no half-written output behind.
class Outputs {
 public:
  void add(const std::string& path, const std::vector<uint8_t>& bytes) { files_.push_back({path, &bytes}); }
  std::string commit() {
    std::vector<std::string> temps;
    std::string error;
    for (const auto& [path, bytes] : files_) {
      std::string temp = path + ".tmp-" + std::to_string(getpid());
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      out.close();
      temps.push_back(temp);
      if (!out) {
        error = path + ": cannot write: " + std::strerror(errno);
        break;
      }
    }
    for (size_t i = 0; error.empty() && i < temps.size(); ++i) {
      std::error_code ec;
      fs::rename(temps[i], files_[i].first, ec);
      if (ec) error = files_[i].first + ": cannot write: " + ec.message();
    }
    for (const std::string& temp : temps) {
      std::error_code ignored;
      fs::remove(temp, ignored);
    }
    return error;
  }

 private:
  std::vector<std::pair<std::string, const std::vector<uint8_t>*>> files_;
};

}  // namespace

int main(int argc, char** argv) {
  BuildOptions options;
  std::vector<std::string> positional;
  std::string raw_image_path, linked_loader_path;
  bool format_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    auto take = [&] { ++i; return next; };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--lzma" || arg == "--raw") {
      options.format = arg == "--lzma" ? KernelFormat::Lzma : KernelFormat::Raw;
      format_given = true;
    } else if (arg == "--lc") {
      options.encoder.properties.lc = number_arg("--lc", take(), 8);
    } else if (arg == "--lp") {
      options.encoder.properties.lp = number_arg("--lp", take(), 4);
    } else if (arg == "--pb") {
      options.encoder.properties.pb = number_arg("--pb", take(), 4);
    } else if (arg == "--dict-size") {
      options.encoder.dictionary_size = number_arg("--dict-size", take(), 1u << 27);
    } else if (arg == "--ram-size") {
      options.ram_size = number_arg("--ram-size", take(), kMaxRamSize);
    } else if (arg == "--raw-image" && next) {
      raw_image_path = take();
    } else if (arg == "--linked-loader" && next) {
      linked_loader_path = take();
    } else if (arg == "--loader-object" && next) {
      options.link.loader_object = take();
    } else if (arg == "--link-script" && next) {
      options.link.link_script = take();
    } else if (arg == "--ld" && next) {
      options.link.ld = take();
    } else if (arg == "--objcopy" && next) {
      options.link.objcopy = take();
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option or missing value: " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) usage_error("needs a KERNEL and an IMAGE_FILE");
  const std::string& kernel_path = positional[0];
  if (!format_given && kernel_path.ends_with(".lzma")) options.format = KernelFormat::Lzma;

  std::vector<uint8_t> kernel;
  if (!read_file(kernel_path, kernel)) {
    std::fprintf(stderr, "marlune-mkimage: %s: cannot read: %s\n", kernel_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  BuiltImage image = build_image(kernel, options);
  if (!image.error.empty()) {
    std::fprintf(stderr, "marlune-mkimage: %s: %s\n", kernel_path.c_str(), image.error.c_str());
    return 1;
  }
  Outputs outputs;
  outputs.add(positional[1], image.image_file);
  if (!raw_image_path.empty()) outputs.add(raw_image_path, image.raw_image);
  if (!linked_loader_path.empty()) outputs.add(linked_loader_path, image.linked_loader);
  if (std::string error = outputs.commit(); !error.empty()) {
    std::fprintf(stderr, "marlune-mkimage: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu-byte kernel, %zu-byte payload, raw image %zu bytes\n", positional[1].c_str(),
              options.format == KernelFormat::Raw ? kernel.size() : size_t(0), image.payload.size(),
              image.raw_image.size());
  return 0;
}
